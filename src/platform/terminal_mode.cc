#include "platform/terminal_mode.h"

namespace dorozov {

TerminalMode::TerminalMode(int fd) : fd_(fd) { valid_ = tcgetattr(fd_, &saved_) == 0; }

TerminalMode::~TerminalMode() { RestoreSaved(); }

void TerminalMode::EnterKeyboardMode() {
  if (!valid_) return;
  struct termios mode = saved_;
  mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
  mode.c_lflag |= ISIG | NOFLSH;  // NOFLSH: a break keeps queued output and keys
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed ahead stay in the queue.
  if (tcsetattr(fd_, TCSANOW, &mode) == 0) changed_ = true;
}

void TerminalMode::RestoreSaved() {
  if (!valid_ || !changed_) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  changed_ = false;
}

}  // namespace dorozov
