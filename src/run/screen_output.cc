/*
 * A break throws out of CheckBreak before the console call, so the text, line end or attribute of
 * the interrupted call never reaches the console.
 */
#include "run/screen_output.h"

#include "run/check_break.h"
#include "run/run_state.h"

namespace dorozov {

void ShowText(RunState& run, std::string_view text) {
  CheckBreak(run);
  run.console.Write(text);
}

void Show(RunState& run, std::string_view text) {
  CheckBreak(run);
  run.console.WriteLine(text);
}

void ShowEmptyLine(RunState& run) {
  CheckBreak(run);
  run.console.LineEnd();
}

void SetTextAttribute(RunState& run, TextAttribute attribute) {
  CheckBreak(run);
  run.console.SetAttribute(attribute);
}

}  // namespace dorozov
