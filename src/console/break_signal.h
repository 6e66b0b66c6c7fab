#pragma once

#include <signal.h>
#include <termios.h>

#include <csignal>

namespace dorozov {

// The signals of a console run, caught for the lifetime of the object; the
// previous handlers are given back afterwards. One instance at a time.
//
// - SIGINT (the break key), SIGQUIT (Ctrl+\), SIGTERM and SIGHUP set the
//   break request. Their handlers are installed without SA_RESTART so that a
//   blocking read returns with EINTR.
// - SIGPIPE and SIGXFSZ do nothing: a write to a closed pipe or beyond the
//   file-size limit fails with EPIPE or EFBIG instead of ending the process.
//   They are caught rather than ignored, so a program started meanwhile
//   gets the default actions back when it is executed.
// - SIGTSTP, while a terminal is taken (see TakeTerminal): the terminal gets
//   its own settings back, the process stops, and when it continues the
//   terminal is taken again and a redraw is requested. Without a taken
//   terminal the process simply stops.
// - SIGCONT and SIGWINCH request a redraw (SIGCONT also takes a taken
//   terminal again, after a stop the handler did not see).
class BreakSignals {
 public:
  BreakSignals();
  ~BreakSignals();
  BreakSignals(const BreakSignals&) = delete;
  BreakSignals& operator=(const BreakSignals&) = delete;

  // True, once, when a break was requested since the last call.
  bool TakeBreakRequest() {
    if (break_requested_ == 0) return false;
    break_requested_ = 0;
    return true;
  }
  bool break_pending() const { return break_requested_ != 0; }
  // True, once, when the screen must be drawn afresh since the last call.
  bool TakeRedrawRequest() {
    if (redraw_requested_ == 0) return false;
    redraw_requested_ = 0;
    return true;
  }
  bool redraw_pending() const { return redraw_requested_ != 0; }
  // What the handlers do on a break signal and on a change that needs a
  // redraw; safe in a signal handler.
  static void RequestBreak() { break_requested_ = 1; }
  static void RequestRedraw() { redraw_requested_ = 1; }
  // Sticky: the terminal hung up (SIGHUP) or the process was told to end
  // (SIGTERM).
  bool hung_up() const;
  bool terminated() const;

  // The first of SIGTERM and SIGHUP caught since the latest instance was
  // made, 0 for none: a run told to end from outside, whose exit status says
  // so. Still told after that instance is gone.
  static int OutsideSignal();
  // The first of the four break signals caught likewise, 0 for none.
  static int FirstBreakSignal();

  // What Wait gave way to.
  enum class Woken { kInput, kBreak, kRedraw };
  // Waits until `fd` has input (or an error or hang-up to report): kInput.
  // Gives way at once to a pending break (kBreak), also one that arrives
  // just before the wait begins, and then to a pending redraw (kRedraw).
  Woken Wait(int fd) const;

  // While a terminal is taken, a stop gives it `cooked` settings and writes
  // `release` (at most 31 bytes) to `output_fd`; a continue gives it
  // `taken` settings again.
  void TakeTerminal(int fd, const struct termios& cooked, const struct termios& taken,
                    int output_fd, const char* release);
  void ReleaseTerminal();

 private:
  // Set by the handlers, read at every break point: kept here so that
  // those reads are inline.
  static inline volatile std::sig_atomic_t break_requested_ = 0;
  static inline volatile std::sig_atomic_t redraw_requested_ = 0;

  struct sigaction old_[9];
};

}  // namespace dorozov
