#pragma once

#include <string>

namespace dorozov {

class RunError;
struct RunState;

// The common end of every run: closes every open file (a file that cannot
// be completed is reported in turn and makes the exit code 255), waits for
// a key when asked and both keyboard and screen are the terminal, and gives
// the console back. Returns the exit code for the system.
int EndProgram(RunState& run, int exit_code, bool key_wait);

// Writes the fatal error report for `error`, keeps the error in the run's
// state (for the hint printed after the screen is given back), then ends
// with exit code 255 and the key wait.
int ReportFatalError(RunState& run, const RunError& error);

// The line for standard error after a fatal end with `error`, in the
// encoding of the user's locale: "dorozov: ", the message, the path it is
// about in parentheses, and any note after a colon; it ends with "\n".
std::string FatalErrorLine(const RunError& error);

// The break end: discards waiting keys, writes "*Break*" at the cursor and
// ends with exit code 0 and the key wait.
int EndWithBreak(RunState& run);

}  // namespace dorozov
