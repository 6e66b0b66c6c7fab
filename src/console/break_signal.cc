/*
 * Turns signals into flags that the console can poll, and gives the terminal back while the
 * process is stopped. The constructor clears the flags and installs the handlers, and the
 * destructor puts the earlier ones back. Most handlers do no more than set flags, but those for
 * stop and continue also switch the terminal settings held in taken_terminal, which TakeTerminal
 * fills and ReleaseTerminal retires. Wait joins both sides by sleeping until input arrives or a
 * flag is set.
 */
#include "console/break_signal.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace dorozov {

namespace {

// Unlike the break request, which is cleared when taken, these four stay set until another
// BreakSignals is constructed.
volatile std::sig_atomic_t hangup_seen = 0;
volatile std::sig_atomic_t terminate_seen = 0;
volatile std::sig_atomic_t first_outside_signal = 0;
volatile std::sig_atomic_t first_break_signal = 0;

// The terminal a stop gives back and a continue takes again. Written only
// while the stop and continue signals are blocked.
struct TakenTerminal {
  volatile std::sig_atomic_t active = 0;
  int fd = -1;
  int output_fd = -1;
  struct termios cooked {};
  struct termios taken {};
  char release[32] = {};
  std::size_t release_length = 0;
};
TakenTerminal taken_terminal;

constexpr int kBreakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int kAllSignals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGPIPE,
                               SIGXFSZ, SIGTSTP, SIGCONT, SIGWINCH};

// The break signals block each other while their handler runs, so the
// first one caught is the one kept.
extern "C" void OnBreakSignal(int signal_number) {
  BreakSignals::RequestBreak();
  if (first_break_signal == 0) first_break_signal = signal_number;
  if (signal_number == SIGHUP) hangup_seen = 1;
  if (signal_number == SIGTERM) terminate_seen = 1;
  if ((signal_number == SIGHUP || signal_number == SIGTERM) && first_outside_signal == 0)
    first_outside_signal = signal_number;
}

extern "C" void OnLostWrite(int) {}

void TakeTerminalAgain() {
  if (taken_terminal.active != 0) tcsetattr(taken_terminal.fd, TCSANOW, &taken_terminal.taken);
}

extern "C" void OnContinue(int) {
  // A handler can run between a failed call and the reading of its errno, so the value is put back
  // before returning.
  const int saved_errno = errno;
  TakeTerminalAgain();
  BreakSignals::RequestRedraw();
  errno = saved_errno;
}

extern "C" void OnSizeChange(int) { BreakSignals::RequestRedraw(); }

extern "C" void OnStop(int);

void Install(int signal_number, void (*handler)(int), bool restart, struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  if (handler == OnBreakSignal) {
    // By default only the signal being handled is blocked; adding the others keeps a second break
    // signal from cutting in between the test and the store of first_break_signal.
    for (int break_signal : kBreakSignals) sigaddset(&action.sa_mask, break_signal);
  }
  action.sa_flags = restart ? SA_RESTART : 0;
  sigaction(signal_number, &action, old);
}

// Gives the terminal back, stops with the default action and, once
// continued, takes the terminal again; everything here is safe in a handler.
extern "C" void OnStop(int) {
  const int saved_errno = errno;
  if (taken_terminal.active != 0) {
    tcsetattr(taken_terminal.fd, TCSANOW, &taken_terminal.cooked);
    [[maybe_unused]] const ssize_t written =
        write(taken_terminal.output_fd, taken_terminal.release, taken_terminal.release_length);
  }
  // The default action must be in place before the signal is let through, or unblocking it would
  // call this handler again instead of stopping.
  Install(SIGTSTP, SIG_DFL, true, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  raise(SIGTSTP);  // pending until unblocked: the process stops there
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  // Reached after the continue. Blocking again holds a new stop signal back until OnStop is
  // installed, so that stop gives the terminal back too.
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  Install(SIGTSTP, OnStop, true, nullptr);
  TakeTerminalAgain();
  BreakSignals::RequestRedraw();
  errno = saved_errno;
}

// Blocks the stop and continue signals while the taken terminal changes.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTSTP);
    sigaddset(&blocked, SIGCONT);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

BreakSignals::BreakSignals() {
  static_assert(std::size(kAllSignals) == sizeof old_ / sizeof old_[0]);
  // Cleared before the first handler goes in, so a signal caught during the loop below is not
  // wiped out.
  break_requested_ = 0;
  redraw_requested_ = 0;
  hangup_seen = 0;
  terminate_seen = 0;
  first_outside_signal = 0;
  first_break_signal = 0;
  taken_terminal.active = 0;
  for (std::size_t i = 0; i < std::size(kAllSignals); ++i) {
    const int signal_number = kAllSignals[i];
    void (*handler)(int) = OnBreakSignal;
    if (signal_number == SIGPIPE || signal_number == SIGXFSZ) handler = OnLostWrite;
    if (signal_number == SIGTSTP) handler = OnStop;
    if (signal_number == SIGCONT) handler = OnContinue;
    if (signal_number == SIGWINCH) handler = OnSizeChange;
    Install(signal_number, handler, handler != OnBreakSignal, &old_[i]);
  }
}

BreakSignals::~BreakSignals() {
  // Comes first so that a stop arriving while the handlers are being put back leaves the terminal
  // settings alone.
  ReleaseTerminal();
  for (std::size_t i = 0; i < std::size(kAllSignals); ++i) {
    sigaction(kAllSignals[i], &old_[i], nullptr);
  }
}

void BreakSignals::TakeTerminal(int fd, const struct termios& cooked, const struct termios& taken,
                                int output_fd, const char* release) {
  StopSignalsBlocked blocked;
  taken_terminal.fd = fd;
  taken_terminal.output_fd = output_fd;
  taken_terminal.cooked = cooked;
  taken_terminal.taken = taken;
  // A longer text is cut at 31 bytes. The handler writes by length, so no end byte is copied.
  taken_terminal.release_length = std::min(std::strlen(release), sizeof taken_terminal.release - 1);
  std::memcpy(taken_terminal.release, release, taken_terminal.release_length);
  taken_terminal.active = 1;
}

void BreakSignals::ReleaseTerminal() {
  StopSignalsBlocked blocked;
  taken_terminal.active = 0;
}

BreakSignals::Woken BreakSignals::Wait(int fd) const {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (int signal_number : kBreakSignals) sigaddset(&blocked, signal_number);
  sigaddset(&blocked, SIGCONT);
  sigaddset(&blocked, SIGWINCH);
  // With the signals blocked the flags cannot change between the test and
  // the wait; ppoll unblocks them atomically.
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  Woken woken = Woken::kInput;
  for (;;) {
    // The flags are read here but not cleared: the caller must take the request, or the next Wait
    // returns at once. Break is tested first and wins when both are set.
    if (break_requested_ != 0) {
      woken = Woken::kBreak;
      break;
    }
    if (redraw_requested_ != 0) {
      woken = Woken::kRedraw;
      break;
    }
    struct pollfd watch {
      fd, POLLIN, 0
    };
    // There is no timeout. EINTR goes round again so that the flags decide, and a handler that set
    // neither, such as OnLostWrite, just leads to another wait. Any other failure is told as
    // kInput.
    const int rc = ppoll(&watch, 1, nullptr, &previous);
    if (rc > 0 || (rc < 0 && errno != EINTR)) break;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return woken;
}

bool BreakSignals::hung_up() const { return hangup_seen != 0; }

bool BreakSignals::terminated() const { return terminate_seen != 0; }

int BreakSignals::OutsideSignal() { return first_outside_signal; }

int BreakSignals::FirstBreakSignal() { return first_break_signal; }

}  // namespace dorozov
