#include "completion/master_script.h"

#include <string>
#include <string_view>
#include <vector>

#include "completion/completion_journal.h"
#include "run/check_break.h"
#include "run/run_state.h"
#include "run/store_names.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

Text AreaScriptPath(RunState& run, int area) {
  return StorePath(run.settings.AreaDir(area), kAreaScriptName);
}

}  // namespace

AreaScripts ReadAreaScripts(RunState& run, CompletionPlan* plan) {
  AreaScripts scripts;
  // Where each line of the area ends in its text; its storage serves every
  // area.
  std::vector<std::size_t> ends;
  for (int area = 0; area < kAreaCount; ++area) {
    Text& lines = scripts[static_cast<std::size_t>(area)];
    ends.clear();
    CheckBreak(run);
    run.files.Close(kAreaScriptReadNumber);
    CheckBreak(run);
    run.files.Open(kAreaScriptReadNumber, AreaScriptPath(run, area), OpenMode::kInput);
    for (;;) {
      CheckBreak(run);
      if (AtEndOfFile(run.files, kAreaScriptReadNumber)) break;
      CheckBreak(run);
      // Each line is read straight into the area's text.
      AppendTextLine(run.files, kAreaScriptReadNumber, lines);
      ends.push_back(lines.size());
      lines += "\r\n";
    }
    CheckBreak(run);
    run.files.Close(kAreaScriptReadNumber);
    if (plan == nullptr) continue;
    // The area's steps are made in room taken once for them all.
    plan->areas[static_cast<std::size_t>(area)].steps.reserve(ends.size());
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      AddPlanLine(*plan, area, std::string_view(lines).substr(begin, end - begin));
      begin = end + 2;
    }
  }
  return scripts;
}

void WriteMasterScript(RunState& run, const AreaScripts& scripts) {
  // The journal, not this script, holds the plan across a stop.
  run.files.Open(kMasterScriptFileNumber, StorePath(run.settings.SystemDir(), kMasterScriptName),
                 OpenMode::kScratchOutput);
  // Each area's lines go out in one write, the first with the ECHO OFF.
  std::string text = "ECHO OFF\r\n";
  for (int area = 0; area < kAreaCount; ++area) {
    text += scripts[static_cast<std::size_t>(area)];
    run.files.Write(kMasterScriptFileNumber, text);
    text.clear();
    run.files.Delete(AreaScriptPath(run, area));
  }
  run.files.CloseAll();
}

}  // namespace dorozov
