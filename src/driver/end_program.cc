/*
 * Brings a run to its close after a normal end, a fatal error or a break. ReportFatalError and
 * EndWithBreak write their own text first and then go through EndProgram, which closes the files,
 * may wait for a key and restores the console last. The caller's exit code is returned unchanged
 * unless closing the files fails.
 */
#include "driver/end_program.h"

#include "base/run_error.h"
#include "console/display_encoding.h"
#include "run/run_state.h"

namespace dorozov {

namespace {

constexpr int kFatalExitCode = 255;

// The report line after a line end: the message, then where it was raised.
void WriteReport(Console& console, const RunError& error) {
  console.SystemLineEnd();
  std::string line = error.message();
  line += " in ";
  line += "line ";
  line += "No line number in ";
  line += "module ";
  line += "DOROZOV ";
  line += " at address ";
  line += error.CodePosition();
  console.SystemWrite(line);
  console.SystemLineEnd();
}

}  // namespace

int EndProgram(RunState& run, int exit_code, bool key_wait) {
  try {
    run.files.CloseAll();
  } catch (const RunError& error) {
    WriteReport(run.console, error);
    // An error stored earlier, as by ReportFatalError, stays the one kept, so a failed close does
    // not replace the first cause.
    if (!run.fatal_error) run.fatal_error = error;
    // Replaces even the 0 that EndWithBreak passes.
    exit_code = kFatalExitCode;
    key_wait = true;
  }
  Console& console = run.console;
  if (key_wait && console.CanWaitForKey()) {
    console.SystemLineEnd();
    console.SystemWrite("Hit any key to return to system");
    console.Pause();
    // Keys typed ahead would otherwise answer the prompt at once.
    console.DiscardKeys();
    console.WaitForKey();
    console.DiscardKeys();
    console.SystemLineEnd();
  }
  console.Restore();
  return exit_code;
}

int ReportFatalError(RunState& run, const RunError& error) {
  run.fatal_error = error;
  WriteReport(run.console, error);
  return EndProgram(run, kFatalExitCode, true);
}

std::string FatalErrorLine(const RunError& error) {
  DisplayConverter display(LocaleDisplayEncoding());
  std::string line = "dorozov: " + display.Text(error.message());
  if (!error.path().empty()) line += " (" + display.Text(error.path()) + ")";
  if (!error.note().empty()) line += ": " + error.note();
  line += '\n';
  return line;
}

int EndWithBreak(RunState& run) {
  run.break_end = true;
  run.console.DiscardKeys();
  run.console.SystemWrite("*Break*");
  return EndProgram(run, 0, true);
}

}  // namespace dorozov
