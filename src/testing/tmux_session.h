#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorozov {

// A command running in a detached tmux session of a fixed size, on a tmux
// server of its own (own socket), for tests that need a real terminal. The
// pane stays open after the command ends, with the screen and the cursor as
// the command left them, and its exit status can be read. The destructor
// kills the server.
class TmuxSession {
 public:
  struct Options {
    int columns = 80;
    int rows = 25;
    // NAME=VALUE pairs set for the command.
    std::vector<std::string> environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  };

  // Starts `command`: with one element it is run by the shell, with more it
  // is executed directly with those arguments.
  explicit TmuxSession(const std::vector<std::string>& command);
  TmuxSession(const std::vector<std::string>& command, const Options& options);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys by tmux name ("Enter", "BSpace", "C-c", "Left", ...).
  void SendKeys(const std::vector<std::string>& keys);
  // Text typed as it is (UTF-8).
  void SendText(std::string_view text);

  // The pane's rows, top to bottom, trailing blanks removed; with
  // `with_attributes` the SGR sequences of the cells are included.
  std::vector<std::string> Rows(bool with_attributes = false) const;
  // Row `row` (counted from 1) of Rows(); empty beyond the last row.
  std::string Row(int row, bool with_attributes = false) const;
  // The whole screen, rows joined with "\n".
  std::string Screen() const;

  // Polls until `text` is on the screen. False when the deadline passes
  // or the command ended without showing it.
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Polls until the command has ended. False when the deadline passes.
  bool WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool IsDead() const;
  // The command's exit status once it has ended (128 + n after signal n).
  std::optional<int> ExitStatus() const;
  // The pane's cursor, row and column counted from 1.
  std::pair<int, int> Cursor() const;
  // A tmux format expanded for the pane, e.g. "#{pane_width}".
  std::string Format(std::string_view format) const;

  // Changes the terminal's size, as a user resizing the window does.
  void Resize(int columns, int rows);
  // Writes `bytes` to the pane's terminal as output, as another program
  // sharing the terminal would.
  void WriteToTerminal(std::string_view bytes) const;

 private:
  // Runs tmux on this session's socket; returns its standard output.
  std::string Tmux(const std::vector<std::string>& arguments, int* status = nullptr) const;

  std::string socket_;
  std::string config_path_;
};

}  // namespace dorozov
