#include "completion/master_script.h"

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
  for (int area = 0; area < kAreaCount; ++area) {
    std::vector<Text>& lines = scripts[static_cast<std::size_t>(area)];
    CheckBreak(run);
    run.files.Close(kAreaScriptReadNumber);
    CheckBreak(run);
    run.files.Open(kAreaScriptReadNumber, AreaScriptPath(run, area), OpenMode::kInput);
    for (;;) {
      CheckBreak(run);
      if (AtEndOfFile(run.files, kAreaScriptReadNumber)) break;
      CheckBreak(run);
      lines.push_back(ReadTextLine(run.files, kAreaScriptReadNumber));
      if (plan != nullptr) AddPlanLine(*plan, area, lines.back());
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
  std::string text = "ECHO OFF\r\n";
  const auto write_out = [&run, &text] {
    run.files.Write(kMasterScriptFileNumber, text);
    text.clear();
  };
  for (int area = 0; area < kAreaCount; ++area) {
    for (const Text& line : scripts[static_cast<std::size_t>(area)]) {
      text += line;
      text += "\r\n";
      if (text.size() >= 65536) write_out();
    }
    write_out();
    run.files.Delete(AreaScriptPath(run, area));
  }
  run.files.CloseAll();
}

}  // namespace dorozov
