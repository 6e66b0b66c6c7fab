#include "driver/program.h"

#include <new>
#include <string_view>

#include "base/run_error.h"
#include "completion/completion.h"
#include "completion/unfinished_run.h"
#include "config/read_configuration.h"
#include "driver/check_break.h"
#include "driver/end_program.h"
#include "driver/run_state.h"
#include "index/confirm_run.h"
#include "pass/renumber_pass.h"

namespace dorozov {

namespace {

// ＺＯＲＶＩ  高速ソートプログラム  Version 1.0
constexpr std::string_view kBannerRow1 =
    "\x82y\x82n\x82q\x82u\x82h  \x8D\x82\x91\xAC\x83\\\x81[\x83g\x83v\x83\x8D\x83O\x83\x89\x83\x80"
    "  Version 1.0";

}  // namespace

SequenceEnd RunSequence(RunState& run, const SequenceHooks& hooks) {
  Console& console = run.console;
  console.Clear();
  CheckBreak(run);
  console.Write(kBannerRow1);
  console.LineEnd();
  CheckBreak(run);
  console.Write(kBannerRow2);
  console.LineEnd();
  CheckBreak(run);
  if (!console.SetWindow(3, 25)) throw RunError(kIllegalFunctionCall);

  ReadConfiguration(run);
  switch (ResumeUnfinishedRun(run)) {
    case UnfinishedRun::kNone:
      break;
    case UnfinishedRun::kFinished:
      return SequenceEnd::kNormal;
    case UnfinishedRun::kDeclined:
      return SequenceEnd::kQuiet;
  }
  if (hooks.before_index) hooks.before_index(run);
  if (!ConfirmRun(run)) return SequenceEnd::kQuiet;
  DiscardJudgedLeftovers(run);
  RenumberPass(run);
  RunCompletion(run);
  return SequenceEnd::kNormal;
}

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
