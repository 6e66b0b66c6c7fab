/*
 * Turns signals into flags that ordinary code polls. The handler only stores to volatile
 * sig_atomic_t variables, and the methods read them later. The flags belong to the process rather
 * than to an object, so constructing a second BreakSignals would wipe what the first has yet to
 * report.
 */
#include "platform/break_signal.h"

#include <poll.h>

#include <cerrno>
#include <csignal>

namespace dorozov {

namespace {

volatile std::sig_atomic_t break_requested = 0;
volatile std::sig_atomic_t hangup_seen = 0;
volatile std::sig_atomic_t terminate_seen = 0;

extern "C" void OnBreakSignal(int signal_number) {
  break_requested = 1;
  if (signal_number == SIGHUP) hangup_seen = 1;
  if (signal_number == SIGTERM) terminate_seen = 1;
}

void Install(int signal_number, struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read must see EINTR
  sigaction(signal_number, &action, old);
}

}  // namespace

BreakSignals::BreakSignals() {
  // Cleared before the handlers go in, so a signal that arrives during installation is kept.
  break_requested = 0;
  hangup_seen = 0;
  terminate_seen = 0;
  Install(SIGINT, &old_interrupt_);
  Install(SIGTERM, &old_terminate_);
  Install(SIGHUP, &old_hangup_);
}

BreakSignals::~BreakSignals() {
  sigaction(SIGINT, &old_interrupt_, nullptr);
  sigaction(SIGTERM, &old_terminate_, nullptr);
  sigaction(SIGHUP, &old_hangup_, nullptr);
}

bool BreakSignals::TakeBreakRequest() {
  if (break_requested == 0) return false;
  break_requested = 0;
  return true;
}

// A false return leaves the request set: until TakeBreakRequest clears it, a further wait returns
// false at once.
bool BreakSignals::WaitForInput(int fd) const {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  // With the signals blocked the flag cannot change between the test and
  // the wait; ppoll unblocks them atomically.
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  bool readable = false;
  while (break_requested == 0) {
    struct pollfd watch {
      fd, POLLIN, 0
    };
    const int rc = ppoll(&watch, 1, nullptr, &previous);
    // EINTR goes back to the flag test, so a signal that sets no flag only resumes the wait. Other
    // errors count as readable, which leaves the caller's read to meet them.
    if (rc > 0 || (rc < 0 && errno != EINTR)) {
      readable = true;
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return readable;
}

bool BreakSignals::break_pending() const { return break_requested != 0; }

bool BreakSignals::hung_up() const { return hangup_seen != 0; }

bool BreakSignals::terminated() const { return terminate_seen != 0; }

}  // namespace dorozov
