#pragma once

#include <functional>
#include <utility>

#include "base/run_error.h"

namespace dorozov {

// Ends a step on every way out of a scope. Done makes the call and raises
// its failure; when the scope is left by an error instead, the call's own
// RunError is dropped so that it does not hide that error.
class ScopeEnd {
 public:
  explicit ScopeEnd(std::function<void()> end) : end_(std::move(end)) {}
  ~ScopeEnd() {
    if (!end_) return;
    try {
      end_();
    } catch (const RunError&) {
    }
  }
  ScopeEnd(const ScopeEnd&) = delete;
  ScopeEnd& operator=(const ScopeEnd&) = delete;
  void Done() { std::exchange(end_, nullptr)(); }

 private:
  std::function<void()> end_;
};

}  // namespace dorozov
