/*
 * Runs the sequence and turns its end, by return or by exception, into an exit code.
 * std::bad_alloc is caught before its base std::exception, so that running out of memory keeps its
 * own error.
 */
#include "driver/program.h"

#include <new>

#include "base/run_error.h"
#include "driver/end_program.h"
#include "run/run_state.h"
#include "sequence/run_sequence.h"

namespace dorozov {

int RunProgram(RunState& run) {
  try {
    RunSequence(run);
    return EndProgram(run, 0, false);
  } catch (const BreakEnd&) {
    return EndWithBreak(run);
  } catch (const RunError& error) {
    return ReportFatalError(run, error);
  } catch (const std::bad_alloc&) {
    return ReportFatalError(run, RunError(kOutOfMemory));
  } catch (const std::exception&) {
    return ReportFatalError(run, RunError(kInternalError));
  }
}

}  // namespace dorozov
