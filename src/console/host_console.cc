#include "console/host_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "console/key_decoder.h"
#include "console/line_echo.h"

namespace dorozov {

namespace {

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kResetAttributes = "\x1b[0m";
constexpr std::string_view kHomeAndErase = "\x1b[H\x1b[2J";
// What a stop leaves: default attributes, the cursor shown, and the shell's
// next output on the row below the program's cursor.
constexpr char kReleaseOnStop[] = "\x1b[0m\x1b[?25h\r\n";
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
// The bytes of lines WriteLine holds for the screen model at the most.
constexpr std::size_t kHeldLinesLimit = 64 * 1024;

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

bool TerminalPlacesCursor(const char* term) {
  if (term == nullptr) return false;
  const std::string_view name(term);
  return !name.empty() && name != "dumb" && name != "unknown";
}

HostConsole::HostConsole(int input_fd, int output_fd)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      input_terminal_(isatty(input_fd) == 1),
      output_device_(isatty(output_fd) == 1),
      output_terminal_(output_device_ && TerminalPlacesCursor(std::getenv("TERM"))),
      keyboard_mode_(input_terminal_ && output_terminal_),
      converter_(LocaleDisplayEncoding()) {
  if (output_device_ && !output_terminal_) {
    const char* term = std::getenv("TERM");
    const std::string message = "dorozov: the terminal (" +
                                (term != nullptr ? "TERM=" + std::string(term) : "TERM unset") +
                                ") cannot place the cursor; running without the screen\n";
    WriteAll(STDERR_FILENO, message);
  }
  if (keyboard_mode_) {
    terminal_.emplace(input_fd_);
    terminal_->EnterKeyboardMode();
    TakeTerminal();
  }
}

void HostConsole::TakeTerminal() {
  if (terminal_ && terminal_->valid()) {
    signals_.TakeTerminal(input_fd_, terminal_->saved(), terminal_->keyboard(), output_fd_,
                          kReleaseOnStop);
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
  if (fd == output_fd_ && output_error_ != 0) return;
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor another program made non-blocking: wait until it
        // takes more.
        struct pollfd ready {
          fd, POLLOUT, 0
        };
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      // A reader that went away (EPIPE), a terminal that hung up, a full
      // disk, a closed descriptor: the output is lost, and all later output
      // too, so that what was shown has no gap in it.
      if (fd == output_fd_) output_error_ = errno;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void HostConsole::ApplyHeldLines() {
  if (held_line_ends_.empty()) return;
  model_.WriteLines(held_lines_, held_line_ends_, attribute_, ScreenModel::Scope::kWindow);
  held_lines_.clear();
  held_line_ends_.clear();
}

void HostConsole::Flush() {
  ApplyHeldLines();
  held_ = false;
  last_update_ = CoarseNow();
  if (output_terminal_ && !restored_) {
    const TerminalSize size = QuerySize();
    // After a stop or a change of size the terminal may show anything:
    // erase it and draw every row.
    if (signals_.TakeRedrawRequest() || last_size_ != size) {
      pending_ += AttributeSequence(TextAttribute::kWhite);
      pending_ += kHomeAndErase;
      pending_ += cursor_visible_ ? kShowCursor : kHideCursor;
      model_.MarkAllDirty();
    }
    last_size_ = size;
    RenderDirtyRows(model_, size, converter_, pending_);
    model_.ClearDirty();
    RenderCursor(model_.cursor(), size, pending_);
  }
  if (pending_.empty()) return;
  if (!output_terminal_) line_open_ = pending_.back() != '\n';
  WriteAll(output_fd_, pending_);
  pending_.clear();
}

void HostConsole::ShowCursor(bool visible) {
  cursor_visible_ = visible;
  if (output_terminal_) pending_ += visible ? kShowCursor : kHideCursor;
}

void HostConsole::Clear() {
  ApplyHeldLines();
  model_.Clear(attribute_);
  if (output_terminal_) {
    pending_ += AttributeSequence(TextAttribute::kWhite);
    pending_ += kHomeAndErase;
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
  if (due || RedrawDue()) {
    Flush();
  } else {
    held_ = true;
  }
}

void HostConsole::Write(std::string_view text) {
  ApplyHeldLines();
  model_.Write(text, attribute_, ScreenModel::Scope::kWindow);
  if (!output_terminal_) converter_.AppendText(text, pending_);
  ShowText();
}

void HostConsole::LineEnd() {
  ApplyHeldLines();
  model_.LineEnd(attribute_, ScreenModel::Scope::kWindow);
  if (!output_terminal_) pending_ += '\n';
  ShowText();
}

// The line waits for the model with the lines that follow it, until the
// next output is shown or anything else uses the model; a run that long
// holds goes in once kHeldLinesLimit bytes are held.
void HostConsole::WriteLine(std::string_view text) {
  held_lines_ += text;
  held_line_ends_.push_back(held_lines_.size());
  if (held_lines_.size() >= kHeldLinesLimit) ApplyHeldLines();
  if (!output_terminal_) {
    converter_.AppendText(text, pending_);
    pending_ += '\n';
  }
  ShowText();
}

void HostConsole::SystemWrite(std::string_view text) {
  ApplyHeldLines();
  model_.Write(text, attribute_, ScreenModel::Scope::kWholeScreen);
  if (!output_terminal_) converter_.AppendText(text, pending_);
  ShowText();
}

void HostConsole::SystemLineEnd() {
  ApplyHeldLines();
  model_.LineEnd(attribute_, ScreenModel::Scope::kWholeScreen);
  if (!output_terminal_) pending_ += '\n';
  ShowText();
}

void HostConsole::SetAttribute(TextAttribute attribute) {
  ApplyHeldLines();
  attribute_ = attribute;
}

bool HostConsole::SetWindow(int top, int bottom) {
  ApplyHeldLines();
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

bool HostConsole::TakeBreakRequest() { return signals_.TakeBreakRequest(); }

void HostConsole::Refresh() {
  if (held_ || RedrawDue()) ShowText();
}

bool HostConsole::BreakPoint() {
  if (held_ || RedrawDue()) ShowText();
  return signals_.TakeBreakRequest();
}

KeyboardLine HostConsole::ReadLine(std::size_t max_bytes) {
  ApplyHeldLines();
  if (signals_.break_pending()) return KeyboardLine{{}, EndAfterBreak()};
  return keyboard_mode_ ? ReadKeyboardLine(max_bytes) : ReadStreamLine(max_bytes);
}

KeyboardLine HostConsole::ReadKeyboardLine(std::size_t max_bytes) {
  LineEcho echo(model_, max_bytes, attribute_);
  KeyDecoder decoder(converter_.encoding());
  ShowCursor(true);
  Flush();
  KeyboardLine line;
  bool done = false;
  std::vector<Key> keys;
  while (!done) {
    char byte = 0;
    if (const std::optional<KeyboardLine::End> end = ReadInputByte(byte)) {
      line.end = *end;
      break;
    }
    keys.clear();
    decoder.Feed(static_cast<unsigned char>(byte), keys);
    for (const Key& key : keys) {
      if (done) break;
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
      }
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
  for (;;) {
    char byte = 0;
    if (const std::optional<KeyboardLine::End> end = ReadInputByte(byte)) {
      line.end = *end;
      break;
    }
    const bool after_cr = skip_line_feed_;
    skip_line_feed_ = false;
    if (byte == '\n' && after_cr) continue;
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
  if (!(input_terminal_ && output_device_) && !line.text.empty()) {
    model_.Write(line.text, attribute_, ScreenModel::Scope::kWindow);
    if (!output_terminal_) pending_ += converter_.Text(line.text);
    ShowText();
  } else if (input_terminal_ && output_device_ && line.end == KeyboardLine::End::kEnter) {
    line_open_ = false;  // the terminal's echo ended with the line end typed
  }
  return line;
}

KeyboardLine::End HostConsole::EndAfterBreak() {
  signals_.TakeBreakRequest();
  return signals_.hung_up() ? KeyboardLine::End::kEndOfInput : KeyboardLine::End::kBreak;
}

std::optional<KeyboardLine::End> HostConsole::ReadInputByte(char& byte) {
  for (;;) {
    const BreakSignals::Woken woken = signals_.Wait(input_fd_);
    if (woken == BreakSignals::Woken::kRedraw) {
      Flush();
      continue;
    }
    if (woken == BreakSignals::Woken::kBreak) return EndAfterBreak();
    const ssize_t got = read(input_fd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // Only a line end ends an answer: what was typed before the input
    // ended (or the terminal hung up) is not one.
    if (got <= 0) return KeyboardLine::End::kEndOfInput;
    return std::nullopt;
  }
}

bool HostConsole::CanWaitForKey() const {
  return keyboard_mode_ && !signals_.hung_up() && !signals_.terminated();
}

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
    const BreakSignals::Woken woken = signals_.Wait(input_fd_);
    if (woken == BreakSignals::Woken::kRedraw) Flush();
    if (woken != BreakSignals::Woken::kInput) {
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
  signals_.ReleaseTerminal();
  if (terminal_) terminal_->RestoreSaved();
}

void HostConsole::Resume() {
  if (!suspended_ || restored_) return;
  suspended_ = false;
  if (terminal_) terminal_->EnterKeyboardMode();
  TakeTerminal();
  signals_.TakeBreakRequest();  // the host program had the break key
  ApplyHeldLines();
  model_.MarkAllDirty();
  ShowCursor(false);
  Flush();
}

void HostConsole::Restore() {
  if (restored_) return;
  // The system's next output (the shell's prompt) begins a line of its own.
  if (!output_terminal_ && (pending_.empty() ? line_open_ : pending_.back() != '\n'))
    pending_ += '\n';
  Flush();
  restored_ = true;
  if (output_terminal_) {
    const TerminalSize size = QuerySize();
    std::string out(kResetAttributes);
    out += kShowCursor;
    ScreenModel::Cursor cursor = model_.cursor();
    if (cursor.column > 1) {
      // A row with text before the cursor ("*Break*" without the key
      // wait, or a full row): the next output belongs on the row below.
      RenderCursor({cursor.row, 1}, size, out);
      out += "\r\n";
    } else {
      RenderCursor(cursor, size, out);
    }
    WriteAll(output_fd_, out);
  }
  signals_.ReleaseTerminal();
  if (terminal_) terminal_->RestoreSaved();
  if (too_small_) {
    const std::string message = "dorozov: the terminal has " + std::to_string(too_small_->columns) +
                                " x " + std::to_string(too_small_->rows) +
                                " characters (columns x rows); it needs 80 x 25\n";
    WriteAll(STDERR_FILENO, message);
  }
}

}  // namespace dorozov
