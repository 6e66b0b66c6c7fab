#pragma once

#include <functional>

#include "base/run_error.h"

namespace dorozov {

// The code of the RunError that `action` raises; 0 when it raises none.
inline int ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunError& error) {
    return error.code();
  }
  return 0;
}

}  // namespace dorozov
