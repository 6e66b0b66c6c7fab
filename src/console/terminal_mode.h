#pragma once

#include <termios.h>

namespace dorozov {

// The settings of a terminal as found, given back when the object ends.
// In between the terminal can be switched to the keyboard mode: no echo, no
// line editing by the terminal, typed keys kept in the input queue, ISIG
// kept so that Ctrl+C raises SIGINT (and Ctrl+\ SIGQUIT), and no suspend
// character, so that Ctrl+Z is an ordinary key.
class TerminalMode {
 public:
  explicit TerminalMode(int fd);
  ~TerminalMode();
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  // False when `fd` is not a terminal whose settings could be read.
  bool valid() const { return valid_; }
  void EnterKeyboardMode();
  // The settings as found at construction; pending input is kept.
  void RestoreSaved();

  const struct termios& saved() const { return saved_; }
  const struct termios& keyboard() const { return keyboard_; }

 private:
  int fd_;
  bool valid_ = false;
  bool changed_ = false;
  struct termios saved_ {};
  struct termios keyboard_ {};
};

}  // namespace dorozov
