#include "pass/script_line.h"

#include "run/store_names.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

constexpr std::string_view kDeleteWord = "DEL ";
constexpr std::string_view kRenameWord = "REN ";

}  // namespace

Text StepLine(const ScriptStep& step) {
  return step.rename ? JoinText({kRenameWord, step.name, " ", step.new_name})
                     : JoinText({kDeleteWord, step.name});
}

void AppendDeleteLine(Text& line, std::string_view number_text) {
  line += kDeleteWord;
  line += number_text;
  line += kDataFileExtension;
}

void AppendRenameLine(Text& line, std::string_view old_number_text,
                      std::string_view new_number_text) {
  line += kRenameWord;
  line += old_number_text;
  line += kDataFileExtension;
  line += ' ';
  line += new_number_text;
  line += kDataFileExtension;
}

Text DeleteLine(std::string_view number_text) {
  Text line;
  AppendDeleteLine(line, number_text);
  return line;
}

Text RenameLine(std::string_view old_number_text, std::string_view new_number_text) {
  Text line;
  AppendRenameLine(line, old_number_text, new_number_text);
  return line;
}

std::optional<ScriptStep> ParseStepLine(std::string_view line) {
  if (line.starts_with(kDeleteWord)) return ScriptStep{.name = line.substr(kDeleteWord.size())};
  if (!line.starts_with(kRenameWord)) return std::nullopt;
  line.remove_prefix(kRenameWord.size());
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return ScriptStep{
      .rename = true, .name = line.substr(0, space), .new_name = line.substr(space + 1)};
}

}  // namespace dorozov
