#include "pass/rename_script.h"

#include "run/check_break.h"
#include "run/run_state.h"
#include "text/text_rules.h"

namespace dorozov {

Text PrologueDriveLine(std::string_view area_dir) { return Text(area_dir.substr(0, 2)); }

Text PrologueDirectoryLine(std::string_view area_dir) { return JoinText({"CD ", area_dir}); }

void WriteScriptLine(RunState& run, int area, std::string_view line) {
  CheckBreak(run);
  run.files.Write(kFirstRenameScriptNumber + area, JoinText({line, "\r\n"}));
}

}  // namespace dorozov
