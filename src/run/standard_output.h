#pragma once

#include <string_view>

namespace dorozov {

// The exit status of a run whose own end was a success but whose standard
// output could not be written in full.
inline constexpr int kOutputLostExitCode = 1;

// Writes `text` to standard output in full, past interruptions; returns 0,
// or the errno of the write that failed.
int WriteStandardOutput(std::string_view text);

// After a write to standard output failed with `error` (0: none failed):
// says so in one line on standard error and returns the exit status the
// run then ends with, `exit_code` unless that told a success.
int EndAfterOutput(int exit_code, int error);

}  // namespace dorozov
