#include "console/terminal_mode.h"

#include <unistd.h>

namespace dorozov {

TerminalMode::TerminalMode(int fd) : fd_(fd) {
  valid_ = tcgetattr(fd_, &saved_) == 0;
  keyboard_ = saved_;
  keyboard_.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
  keyboard_.c_lflag |= ISIG | NOFLSH;  // NOFLSH: a break keeps queued output and keys
  keyboard_.c_cc[VMIN] = 1;
  keyboard_.c_cc[VTIME] = 0;
  keyboard_.c_cc[VSUSP] = _POSIX_VDISABLE;
}

TerminalMode::~TerminalMode() { RestoreSaved(); }

void TerminalMode::EnterKeyboardMode() {
  if (!valid_) return;
  // TCSANOW, not TCSAFLUSH: keys typed ahead stay in the queue.
  if (tcsetattr(fd_, TCSANOW, &keyboard_) == 0) changed_ = true;
}

void TerminalMode::RestoreSaved() {
  if (!valid_ || !changed_) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  changed_ = false;
}

}  // namespace dorozov
