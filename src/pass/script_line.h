#pragma once

#include <optional>
#include <string_view>

#include "base/text.h"

namespace dorozov {

// One step line of an area's script: "DEL name" deletes a file of the area
// directory, "REN name new_name" renames one. Names carry no spaces; a
// line read back gives its last name up to the end of the line.
struct ScriptStep {
  bool rename = false;
  std::string_view name;      // the file deleted, or the rename's source
  std::string_view new_name;  // the rename's target
};

// The line of `step`.
Text StepLine(const ScriptStep& step);
// The lines for the data files of number texts: "DEL 3.KPX" and
// "REN 3.KPX 2.KPX".
Text DeleteLine(std::string_view number_text);
Text RenameLine(std::string_view old_number_text, std::string_view new_number_text);
// The same lines appended to `line`, whose storage a caller may keep for
// every line it writes.
void AppendDeleteLine(Text& line, std::string_view number_text);
void AppendRenameLine(Text& line, std::string_view old_number_text,
                      std::string_view new_number_text);

// The same lines with their CR LF, as a script holds them, put together in
// storage kept for every line: in place while they fit, as the pass's
// number texts always do. Each line is valid until the next call.
class EndedStepLines {
 public:
  std::string_view Delete(std::string_view number_text);
  std::string_view Rename(std::string_view old_number_text, std::string_view new_number_text);

 private:
  char bytes_[48];
  Text spill_;  // a line too long for bytes_
};

// The step `line` writes, its names viewing `line`; nullopt for any line
// that is no step line.
std::optional<ScriptStep> ParseStepLine(std::string_view line);

}  // namespace dorozov
