/*
 * Runs the top-level steps in order over one shared RunState. A failing step raises, so the
 * returned SequenceEnd only tells which of the orderly endings was reached.
 */
#include "sequence/run_sequence.h"

#include <string_view>

#include "base/run_error.h"
#include "completion/completion.h"
#include "completion/unfinished_run.h"
#include "config/read_configuration.h"
#include "index/confirm_run.h"
#include "pass/renumber_pass.h"
#include "run/check_break.h"
#include "run/run_state.h"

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
  // The window starts at row 3, below the two banner rows, so it is set only once they are
  // written.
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
  // Leftovers go only after ConfirmRun has returned true; a declined run returns above and leaves
  // them in place.
  DiscardJudgedLeftovers(run);
  RenumberPass(run);
  RunCompletion(run);
  return SequenceEnd::kNormal;
}

}  // namespace dorozov
