#include "completion/master_script.h"

#include "completion/completion_journal.h"
#include "driver/check_break.h"
#include "driver/run_state.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

void WriteMasterLine(RunState& run, std::string_view line) {
  CheckBreak(run);
  run.files.Write(kMasterScriptFileNumber, JoinText({line, "\r\n"}));
}

}  // namespace

void BuildMasterScript(RunState& run, CompletionPlan* plan) {
  CheckBreak(run);
  // The journal, not this script, holds the plan across a stop.
  run.files.Open(kMasterScriptFileNumber, JoinText({run.settings.SystemDir(), "\\RENALL.BAT"}),
                 OpenMode::kScratchOutput);
  WriteMasterLine(run, "ECHO OFF");
  for (int area = 0; area < kAreaCount; ++area) {
    Text script = JoinText({run.settings.AreaDir(area), "\\REND.BAT"});
    CheckBreak(run);
    run.files.Close(kAreaScriptReadNumber);
    CheckBreak(run);
    run.files.Open(kAreaScriptReadNumber, script, OpenMode::kInput);
    for (;;) {
      CheckBreak(run);
      if (AtEndOfFile(run.files, kAreaScriptReadNumber)) break;
      CheckBreak(run);
      Text line = ReadTextLine(run.files, kAreaScriptReadNumber);
      WriteMasterLine(run, line);
      if (plan != nullptr) AddPlanLine(*plan, area, line);
    }
    CheckBreak(run);
    run.files.Close(kAreaScriptReadNumber);
    CheckBreak(run);
    run.files.Delete(script);
  }
  CheckBreak(run);
  run.files.CloseAll();
}

}  // namespace dorozov
