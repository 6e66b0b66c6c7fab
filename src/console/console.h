#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorozov {

enum class TextAttribute { kWhite, kBlinkingWhite };

struct KeyboardLine {
  enum class End { kEnter, kBreak, kEndOfInput };
  std::string text;  // Shift-JIS, as typed, without the line end
  End end = End::kEnter;
};

// The 80 x 25 text screen and the keyboard. Texts are Shift-JIS.
class Console {
 public:
  virtual ~Console() = default;

  // All 25 rows blank in the current attribute; cursor to row 1, column 1.
  virtual void Clear() = 0;
  // Writes a text at the cursor under the window rules.
  virtual void Write(std::string_view text) = 0;
  // A line end under the window rules; on the window's bottom row the
  // window scrolls.
  virtual void LineEnd() = 0;
  // A text and then a line end, shown together.
  virtual void WriteLine(std::string_view text) = 0;
  virtual void SetAttribute(TextAttribute attribute) = 0;
  // Confines later output to rows top..bottom, cursor to (top, 1). False
  // when the screen has fewer rows than bottom.
  virtual bool SetWindow(int top, int bottom) = 0;

  // Reads one line from the keyboard with echo and editing, at most
  // `max_bytes` bytes. Leaves the cursor right after the echo.
  virtual KeyboardLine ReadLine(std::size_t max_bytes) = 0;
  // True, once, when the break key was pressed since the last call.
  virtual bool TakeBreakRequest() = 0;
  // Shows output held back for longer than the screen's update interval,
  // and redraws a screen that must be redrawn; nothing new is shown.
  virtual void Refresh() = 0;
  // A point where a run looks for a break: Refresh, then TakeBreakRequest,
  // in one call, as a run makes one at every step.
  virtual bool BreakPoint() {
    Refresh();
    return TakeBreakRequest();
  }

  // The system's console output: at the cursor, not confined to the window;
  // a line end on the last row scrolls the whole screen.
  virtual void SystemWrite(std::string_view text) = 0;
  virtual void SystemLineEnd() = 0;

  // True when keyboard input and screen output are both the terminal.
  virtual bool CanWaitForKey() const = 0;
  virtual void Pause() = 0;
  virtual void DiscardKeys() = 0;
  // Waits for one key press that yields a character; shows nothing.
  virtual void WaitForKey() = 0;

  // Hands the terminal to a host program and takes it back afterwards.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // Gives the terminal back to the system: attributes, cursor, modes.
  virtual void Restore() = 0;
};

}  // namespace dorozov
