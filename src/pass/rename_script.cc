/*
 * Puts together the two prologue lines of an area's script and writes lines to that script by its
 * file number, each write coming after a CheckBreak.
 */
#include "pass/rename_script.h"

#include <cstring>

#include "run/check_break.h"
#include "run/run_state.h"
#include "text/text_rules.h"

namespace dorozov {

Text PrologueDriveLine(std::string_view area_dir) { return Text(area_dir.substr(0, 2)); }

Text PrologueDirectoryLine(std::string_view area_dir) { return JoinText({"CD ", area_dir}); }

void WriteScriptLine(RunState& run, int area, std::string_view line) {
  CheckBreak(run);
  // The pass's own lines are short: they are put together on the stack.
  char bytes[64];
  // Two bytes are set aside for CR LF, so a 62-byte line still fits; a longer one, such as a CD
  // line to a deep directory, is joined in a Text.
  if (line.size() + 2 <= sizeof bytes) {
    std::memcpy(bytes, line.data(), line.size());
    bytes[line.size()] = '\r';
    bytes[line.size() + 1] = '\n';
    run.files.Write(kFirstRenameScriptNumber + area, std::string_view(bytes, line.size() + 2));
    return;
  }
  run.files.Write(kFirstRenameScriptNumber + area, JoinText({line, "\r\n"}));
}

void WriteEndedScriptLine(RunState& run, int area, std::string_view ended_line) {
  CheckBreak(run);
  run.files.Write(kFirstRenameScriptNumber + area, ended_line);
}

}  // namespace dorozov
