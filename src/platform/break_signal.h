#pragma once

#include <signal.h>

namespace dorozov {

// Catches SIGINT (the break key), SIGTERM and SIGHUP for the lifetime of the
// object and gives the previous handlers back afterwards. Every one of them
// sets the break request; the handlers are installed without SA_RESTART so
// that a blocking read returns with EINTR. One instance at a time.
class BreakSignals {
 public:
  BreakSignals();
  ~BreakSignals();
  BreakSignals(const BreakSignals&) = delete;
  BreakSignals& operator=(const BreakSignals&) = delete;

  // True, once, when a break was requested since the last call.
  bool TakeBreakRequest();
  bool break_pending() const;
  // Sticky: the terminal hung up (SIGHUP) or the process was told to end
  // (SIGTERM).
  bool hung_up() const;
  bool terminated() const;
  // Waits until `fd` has input (or an error or hang-up to report) and then
  // returns true; returns false as soon as a break is pending, also one that
  // arrives just before the wait begins.
  bool WaitForInput(int fd) const;

 private:
  struct sigaction old_interrupt_;
  struct sigaction old_terminate_;
  struct sigaction old_hangup_;
};

}  // namespace dorozov
