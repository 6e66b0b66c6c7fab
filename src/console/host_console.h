#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/break_signal.h"
#include "console/console.h"
#include "console/display_encoding.h"
#include "console/screen_model.h"
#include "console/screen_render.h"
#include "console/terminal_mode.h"

namespace dorozov {

// False for a terminal type that cannot place the cursor: "dumb",
// "unknown", or none at all (`term` empty or null).
bool TerminalPlacesCursor(const char* term);

// The console on a Linux terminal, or on redirected input and output.
//
// With a terminal on both descriptors, the screen is kept as a model of 80 x
// 25 cells and drawn with VT sequences at absolute positions (no alternate
// screen) in white on black, and the keyboard is put into a mode without
// echo in which typed keys wait in the input queue, Ctrl+C and Ctrl+\ are the
// break key and Ctrl+Z is an ordinary key. When output is not a terminal, or
// is one that cannot place the cursor (see TerminalPlacesCursor; this is
// said once on standard error), everything shown is written as plain lines
// without escape sequences, gathered into blocks of whole lines (text
// without its line end is held until the line ends or the program waits),
// and the answer is read as a line. Text reaches the terminal or file in
// UTF-8, or unchanged in a Shift-JIS locale.
//
// The signals are those of BreakSignals: SIGINT, SIGQUIT, SIGTERM and SIGHUP
// set the break request; after SIGTERM or SIGHUP there is no key wait.
// Output that cannot be written (a closed pipe, a full disk) is dropped,
// and so is all output after it; output_error tells why. A stop
// (SIGTSTP) gives the terminal back; after it, and after a change of the
// terminal's size, the whole screen is drawn afresh at the next call.
//
// Restore leaves the system's cursor at the start of a line. The destructor
// gives everything back (Restore); one instance at a time.
class HostConsole final : public Console {
 public:
  explicit HostConsole(int input_fd = 0, int output_fd = 1);
  ~HostConsole() override;
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  void Clear() override;
  void Write(std::string_view text) override;
  void LineEnd() override;
  void WriteLine(std::string_view text) override;
  void SetAttribute(TextAttribute attribute) override;
  // With a terminal smaller than 80 x `bottom`, first asks it to grow
  // (CSI 8 t) and looks again; false when it is still too small, and
  // Restore then says so on standard error.
  bool SetWindow(int top, int bottom) override;

  KeyboardLine ReadLine(std::size_t max_bytes) override;
  bool TakeBreakRequest() override;
  void Refresh() override;
  bool BreakPoint() override;

  void SystemWrite(std::string_view text) override;
  void SystemLineEnd() override;

  bool CanWaitForKey() const override;
  void Pause() override;
  void DiscardKeys() override;
  void WaitForKey() override;

  void Suspend() override;
  void Resume() override;
  void Restore() override;

  // The screen as the program sees it (also kept when output is plain).
  const ScreenModel& screen() {
    ApplyHeldLines();
    return model_;
  }

  // Renders what changed, then writes everything pending in one write():
  // afterwards the output is current.
  void Flush();

  // The errno of the first write to the output that failed (a closed pipe
  // or descriptor, a full disk, a terminal gone), 0 while none has: the
  // output is incomplete from there on.
  int output_error() const { return output_error_; }

 private:
  KeyboardLine ReadKeyboardLine(std::size_t max_bytes);
  KeyboardLine ReadStreamLine(std::size_t max_bytes);
  // After output: writes it unless the last write was moments ago (see the
  // intervals in host_console.cc); output is current after Flush, as before
  // any wait.
  void ShowText();
  void WriteAll(int fd, std::string_view bytes);
  TerminalSize QuerySize() const;
  void ShowCursor(bool visible);
  // True when the screen is drawn and a stop or size change asks for it to
  // be drawn afresh.
  bool RedrawDue() const {
    return output_terminal_ && !restored_ && !suspended_ && signals_.redraw_pending();
  }
  // What a wait for input that gave way to a break means for a line being
  // typed: the end of input after a hang-up, else the break.
  KeyboardLine::End EndAfterBreak();
  // Waits for one byte of input, drawing the screen afresh when asked to
  // meanwhile; nullopt with `byte` read, or how the line ends instead.
  std::optional<KeyboardLine::End> ReadInputByte(char& byte);
  void TakeTerminal();
  // Puts the lines WriteLine holds into the screen model, in one run.
  void ApplyHeldLines();

  int input_fd_;
  int output_fd_;
  bool input_terminal_;
  // Output is a terminal device; output_terminal_: one the screen is drawn
  // on.
  bool output_device_;
  bool output_terminal_;
  bool keyboard_mode_;
  DisplayConverter converter_;
  BreakSignals signals_;
  std::optional<TerminalMode> terminal_;
  ScreenModel model_;
  // Lines given to WriteLine and not yet in the model, one after another,
  // each ending at its entry in held_line_ends_, all in attribute_. They go
  // into the model as one run before anything else uses or changes it, so
  // that the lines a run scrolls away are never drawn into cells.
  std::string held_lines_;
  std::vector<std::size_t> held_line_ends_;
  TextAttribute attribute_ = TextAttribute::kWhite;
  std::string pending_;
  std::optional<TerminalSize> last_size_;
  std::optional<TerminalSize> too_small_;
  // Output held back since the last write (see ShowText).
  bool held_ = false;
  std::chrono::nanoseconds last_update_{};  // on the coarse monotonic clock
  bool restored_ = false;
  bool suspended_ = false;
  bool cursor_visible_ = true;
  // The errno of the first write to the output that failed, 0 for none:
  // nothing more is written to it.
  int output_error_ = 0;
  // Plain output: the last text written did not end its line.
  bool line_open_ = false;
  // A line from a stream ended with CR: an LF right after it belongs to it.
  bool skip_line_feed_ = false;
};

}  // namespace dorozov
