#include "completion/master_script.h"

#include <string>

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
  // The line being read; its storage serves every line.
  Text line;
  for (int area = 0; area < kAreaCount; ++area) {
    Text& lines = scripts[static_cast<std::size_t>(area)];
    CheckBreak(run);
    run.files.Close(kAreaScriptReadNumber);
    CheckBreak(run);
    run.files.Open(kAreaScriptReadNumber, AreaScriptPath(run, area), OpenMode::kInput);
    for (;;) {
      CheckBreak(run);
      if (AtEndOfFile(run.files, kAreaScriptReadNumber)) break;
      CheckBreak(run);
      ReadTextLine(run.files, kAreaScriptReadNumber, line);
      lines += line;
      lines += "\r\n";
      if (plan != nullptr) AddPlanLine(*plan, area, line);
    }
    CheckBreak(run);
    run.files.Close(kAreaScriptReadNumber);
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
