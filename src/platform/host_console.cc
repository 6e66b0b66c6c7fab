#include "platform/host_console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/key_decoder.h"
#include "platform/line_echo.h"

namespace dorozov {

namespace {

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kResetAttributes = "\x1b[0m";
// While output streams it is written at most once in an interval: output
// that follows the last write sooner is held, and written with the next one
// (at the next output or break check after the interval, or before any
// wait). A terminal is updated at most once in kFrameInterval, so lines
// faster than the eye are drawn as one scroll; plain output (to a file or a
// pipe) goes out in blocks, once kPlainHoldLimit bytes or kPlainInterval
// have gathered.
constexpr std::chrono::milliseconds kFrameInterval(10);
constexpr std::chrono::milliseconds kPlainInterval(100);
constexpr std::size_t kPlainHoldLimit = 4096;

// The monotonic time to the clock tick: enough for the output intervals, and
// cheap enough for every break check.
std::chrono::nanoseconds CoarseNow() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Sleeps for `duration` even when signals interrupt the sleep.
void SleepFor(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

// The longest prefix of `sjis` of at most `max_bytes` bytes that does not
// split a double-byte character.
std::string_view LimitBytes(std::string_view sjis, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < sjis.size()) {
    const std::size_t length = SjisCharLength(sjis.substr(end));
    if (end + length > max_bytes) break;
    end += length;
  }
  return sjis.substr(0, end);
}

}  // namespace

HostConsole::HostConsole(int input_fd, int output_fd)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      input_terminal_(isatty(input_fd) == 1),
      output_terminal_(isatty(output_fd) == 1),
      keyboard_mode_(input_terminal_ && output_terminal_),
      converter_(LocaleDisplayEncoding()) {
  if (keyboard_mode_) {
    terminal_.emplace(input_fd_);
    terminal_->EnterKeyboardMode();
  }
}

HostConsole::~HostConsole() { Restore(); }

TerminalSize HostConsole::QuerySize() const {
  struct winsize size {};
  if (ioctl(output_fd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return TerminalSize{};
  }
  return TerminalSize{size.ws_row, size.ws_col};
}

void HostConsole::WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that hung up or a full disk: the output is lost
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void HostConsole::Flush() {
  held_ = false;
  last_update_ = CoarseNow();
  if (output_terminal_ && !restored_) {
    const TerminalSize size = QuerySize();
    if (last_size_ != size) model_.MarkAllDirty();
    last_size_ = size;
    RenderDirtyRows(model_, size, converter_, pending_);
    model_.ClearDirty();
    RenderCursor(model_.cursor(), size, pending_);
  }
  if (pending_.empty()) return;
  WriteAll(output_fd_, pending_);
  pending_.clear();
}

void HostConsole::ShowCursor(bool visible) {
  if (output_terminal_) pending_ += visible ? kShowCursor : kHideCursor;
}

void HostConsole::Clear() {
  model_.Clear(attribute_);
  if (output_terminal_) {
    pending_ += kResetAttributes;
    pending_ += "\x1b[H\x1b[2J";
    ShowCursor(false);
  }
  Flush();
}

void HostConsole::ShowText() {
  const auto since = CoarseNow() - last_update_;
  const bool due = output_terminal_ ? since >= kFrameInterval
                                    : pending_.size() >= kPlainHoldLimit ||
                                          (since >= kPlainInterval && !pending_.empty() &&
                                           pending_.back() == '\n');
  if (due) {
    Flush();
  } else {
    held_ = true;
  }
}

void HostConsole::Write(std::string_view text) {
  model_.Write(text, attribute_, ScreenModel::Scope::kWindow);
  if (!output_terminal_) pending_ += converter_.Text(text);
  ShowText();
}

void HostConsole::LineEnd() {
  model_.LineEnd(attribute_, ScreenModel::Scope::kWindow);
  if (!output_terminal_) pending_ += '\n';
  ShowText();
}

void HostConsole::WriteLine(std::string_view text) {
  model_.Write(text, attribute_, ScreenModel::Scope::kWindow);
  model_.LineEnd(attribute_, ScreenModel::Scope::kWindow);
  if (!output_terminal_) {
    pending_ += converter_.Text(text);
    pending_ += '\n';
  }
  ShowText();
}

void HostConsole::SystemWrite(std::string_view text) {
  model_.Write(text, attribute_, ScreenModel::Scope::kWholeScreen);
  if (!output_terminal_) pending_ += converter_.Text(text);
  ShowText();
}

void HostConsole::SystemLineEnd() {
  model_.LineEnd(attribute_, ScreenModel::Scope::kWholeScreen);
  if (!output_terminal_) pending_ += '\n';
  ShowText();
}

void HostConsole::SetAttribute(TextAttribute attribute) { attribute_ = attribute; }

bool HostConsole::SetWindow(int top, int bottom) {
  if (output_terminal_) {
    TerminalSize size = QuerySize();
    const auto too_small = [bottom](TerminalSize s) {
      return s.rows < bottom || s.columns < ScreenModel::kColumns;
    };
    if (too_small(size)) {
      // Ask for at least 80 x 25 without shrinking a larger dimension.
      pending_ += "\x1b[8;" + std::to_string(std::max(size.rows, ScreenModel::kRows)) + ";" +
                  std::to_string(std::max(size.columns, ScreenModel::kColumns)) + "t";
      Flush();
      SleepFor(std::chrono::milliseconds(200));
      size = QuerySize();
      if (too_small(size)) {
        too_small_ = size;
        return false;
      }
    }
  }
  model_.SetWindow(top, bottom);
  Flush();
  return true;
}

bool HostConsole::TakeBreakRequest() {
  if (held_) ShowText();
  return signals_.TakeBreakRequest();
}

KeyboardLine HostConsole::ReadLine(std::size_t max_bytes) {
  if (signals_.TakeBreakRequest()) return KeyboardLine{{}, KeyboardLine::End::kBreak};
  return keyboard_mode_ ? ReadKeyboardLine(max_bytes) : ReadStreamLine(max_bytes);
}

KeyboardLine HostConsole::ReadKeyboardLine(std::size_t max_bytes) {
  LineEcho echo(model_, max_bytes, attribute_);
  KeyDecoder decoder(converter_.encoding());
  ShowCursor(true);
  Flush();
  KeyboardLine line;
  bool done = false;
  while (!done) {
    if (!signals_.WaitForInput(input_fd_)) {
      signals_.TakeBreakRequest();
      line.end = KeyboardLine::End::kBreak;
      break;
    }
    unsigned char byte = 0;
    const ssize_t got = read(input_fd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      line.end = echo.text().empty() ? KeyboardLine::End::kEndOfInput : KeyboardLine::End::kEnter;
      break;
    }
    const Key key = decoder.Feed(byte);
    switch (key.kind) {
      case Key::Kind::kCharacter:
        echo.Add(key.sjis);
        break;
      case Key::Kind::kBackspace:
        echo.RemoveLast();
        break;
      case Key::Kind::kEnter:
        line.end = KeyboardLine::End::kEnter;
        done = true;
        break;
      case Key::Kind::kBreak:
        line.end = KeyboardLine::End::kBreak;
        done = true;
        break;
      case Key::Kind::kNone:
        break;
    }
    Flush();
  }
  line.text = echo.text();
  ShowCursor(false);
  Flush();
  return line;
}

KeyboardLine HostConsole::ReadStreamLine(std::size_t max_bytes) {
  Flush();  // the question is out before the wait for its answer
  std::string raw;
  KeyboardLine line;
  bool any = false;
  for (;;) {
    if (!signals_.WaitForInput(input_fd_)) {
      signals_.TakeBreakRequest();
      line.end = KeyboardLine::End::kBreak;
      break;
    }
    char byte = 0;
    const ssize_t got = read(input_fd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      line.end = any ? KeyboardLine::End::kEnter : KeyboardLine::End::kEndOfInput;
      break;
    }
    const bool after_cr = skip_line_feed_;
    skip_line_feed_ = false;
    if (byte == '\n' && after_cr) continue;
    any = true;
    if (byte == '\n') break;
    if (byte == '\r') {
      skip_line_feed_ = true;
      break;
    }
    if (byte == '\x03') {
      line.end = KeyboardLine::End::kBreak;
      break;
    }
    raw.push_back(byte);
  }
  line.text = std::string(LimitBytes(InputToSjis(raw, converter_.encoding()), max_bytes));
  // The terminal itself echoed a line typed in its cooked mode; elsewhere
  // the line read is shown as if it had been typed.
  if (!(input_terminal_ && output_terminal_) && !line.text.empty()) {
    model_.Write(line.text, attribute_, ScreenModel::Scope::kWindow);
    if (!output_terminal_) pending_ += converter_.Text(line.text);
    ShowText();
  }
  return line;
}

bool HostConsole::CanWaitForKey() const { return keyboard_mode_ && !signals_.hung_up(); }

void HostConsole::Pause() {
  Flush();
  SleepFor(std::chrono::milliseconds(300));
}

void HostConsole::DiscardKeys() {
  if (input_terminal_) tcflush(input_fd_, TCIFLUSH);
}

void HostConsole::WaitForKey() {
  Flush();
  if (!keyboard_mode_) return;
  ShowCursor(true);
  Flush();
  while (!signals_.hung_up() && !signals_.terminated()) {
    if (!signals_.WaitForInput(input_fd_)) {
      signals_.TakeBreakRequest();  // the break key does not count
      continue;
    }
    unsigned char byte = 0;
    const ssize_t got = read(input_fd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    break;  // a key, the end of input, or a terminal that failed
  }
  ShowCursor(false);
  Flush();
}

void HostConsole::Suspend() {
  if (suspended_ || restored_) return;
  suspended_ = true;
  if (output_terminal_) pending_ += kResetAttributes;
  ShowCursor(true);
  Flush();
  if (terminal_) terminal_->RestoreSaved();
}

void HostConsole::Resume() {
  if (!suspended_ || restored_) return;
  suspended_ = false;
  if (terminal_) terminal_->EnterKeyboardMode();
  signals_.TakeBreakRequest();  // the host program had the break key
  model_.MarkAllDirty();
  ShowCursor(false);
  Flush();
}

void HostConsole::Restore() {
  if (restored_) return;
  Flush();
  restored_ = true;
  if (output_terminal_) {
    const TerminalSize size = QuerySize();
    std::string out(kResetAttributes);
    out += kShowCursor;
    ScreenModel::Cursor cursor = model_.cursor();
    if (cursor.column > ScreenModel::kColumns) {
      // The last row is full: the next output belongs on the row below.
      RenderCursor({cursor.row, 1}, size, out);
      out += "\r\n";
    } else {
      RenderCursor(cursor, size, out);
    }
    WriteAll(output_fd_, out);
  }
  if (terminal_) terminal_->RestoreSaved();
  if (too_small_) {
    const std::string message = "dorozov: the terminal has " + std::to_string(too_small_->columns) +
                                " x " + std::to_string(too_small_->rows) +
                                " characters (columns x rows); it needs 80 x 25\n";
    WriteAll(STDERR_FILENO, message);
  }
}

}  // namespace dorozov
