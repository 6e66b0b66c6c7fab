#include "pass/rename_script.h"

#include "driver/check_break.h"
#include "driver/run_state.h"
#include "text/text_rules.h"

namespace dorozov {

Text PrologueDriveLine(std::string_view area_dir) { return Text(area_dir.substr(0, 2)); }

Text PrologueDirectoryLine(std::string_view area_dir) { return JoinText({"CD ", area_dir}); }

Text DeleteLine(std::string_view number_text) { return JoinText({"DEL ", number_text, ".KPX"}); }

Text RenameLine(std::string_view old_number_text, std::string_view new_number_text) {
  return JoinText({"REN ", old_number_text, ".KPX ", new_number_text, ".KPX"});
}

void WriteScriptLine(RunState& run, int area, std::string_view line) {
  CheckBreak(run);
  run.files.Write(kFirstRenameScriptNumber + area, JoinText({line, "\r\n"}));
}

}  // namespace dorozov
