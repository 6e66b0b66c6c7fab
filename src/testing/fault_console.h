#pragma once

#include <functional>

#include "testing/forwarding_console.h"

namespace dorozov::testing {

// A console whose break key is "pressed" at exactly one break check: the
// `break_at`-th call of TakeBreakRequest returns true (0: never). It counts
// the checks and notes, through `script_started`, whether that check came
// once the master script had started.
class BreakAtCheckConsole : public ForwardingConsole {
 public:
  BreakAtCheckConsole(Console& inner, int break_at, std::function<bool()> script_started)
      : ForwardingConsole(inner), break_at_(break_at), script_started_(std::move(script_started)) {}

  bool TakeBreakRequest() override {
    const bool real = ForwardingConsole::TakeBreakRequest();
    ++checks_;
    if (checks_ != break_at_) return real;
    raised_ = true;
    raised_after_script_started_ = script_started_ && script_started_();
    return true;
  }

  int checks() const { return checks_; }
  bool raised() const { return raised_; }
  bool raised_after_script_started() const { return raised_after_script_started_; }

 private:
  int break_at_;
  std::function<bool()> script_started_;
  int checks_ = 0;
  bool raised_ = false;
  bool raised_after_script_started_ = false;
};

}  // namespace dorozov::testing
