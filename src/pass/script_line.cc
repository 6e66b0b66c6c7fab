/*
 * Builds the DEL and REN lines of the rename scripts and takes such lines apart again.
 * EndedStepLines puts a line and its CR LF together in a fixed buffer, and turns to the Append
 * functions and a Text when the line is too long, with the same bytes either way. StepLine and
 * ParseStepLine deal in lines without the CR LF.
 */
#include "pass/script_line.h"

#include <cstring>

#include "run/store_names.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

constexpr std::string_view kDeleteWord = "DEL ";
constexpr std::string_view kRenameWord = "REN ";
constexpr std::string_view kLineEnd = "\r\n";

char* Put(char* at, std::string_view piece) {
  std::memcpy(at, piece.data(), piece.size());
  return at + piece.size();
}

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

// The view returned lies in storage that the next Delete or Rename may overwrite, so each line
// must be written out before the next is asked for.
std::string_view EndedStepLines::Delete(std::string_view number_text) {
  const std::size_t size =
      kDeleteWord.size() + number_text.size() + kDataFileExtension.size() + kLineEnd.size();
  if (size > sizeof bytes_) {
    spill_.clear();
    AppendDeleteLine(spill_, number_text);
    spill_ += kLineEnd;
    return spill_;
  }
  char* at = Put(bytes_, kDeleteWord);
  at = Put(at, number_text);
  at = Put(at, kDataFileExtension);
  Put(at, kLineEnd);
  return std::string_view(bytes_, size);
}

std::string_view EndedStepLines::Rename(std::string_view old_number_text,
                                        std::string_view new_number_text) {
  // The 1 is the space between the names: "REN 7.KPX 3.KPX" takes 4 + 1 + 1 + 2 * 4 + 1 + 2 = 17
  // bytes.
  const std::size_t size = kRenameWord.size() + old_number_text.size() + new_number_text.size() +
                           2 * kDataFileExtension.size() + 1 + kLineEnd.size();
  if (size > sizeof bytes_) {
    spill_.clear();
    AppendRenameLine(spill_, old_number_text, new_number_text);
    spill_ += kLineEnd;
    return spill_;
  }
  char* at = Put(bytes_, kRenameWord);
  at = Put(at, old_number_text);
  at = Put(at, kDataFileExtension);
  *at++ = ' ';
  at = Put(at, new_number_text);
  at = Put(at, kDataFileExtension);
  Put(at, kLineEnd);
  return std::string_view(bytes_, size);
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

// The command words must match exactly, in upper case and with their space. DEL takes the whole
// rest of the line as its name.
std::optional<ScriptStep> ParseStepLine(std::string_view line) {
  if (line.starts_with(kDeleteWord)) return ScriptStep{.name = line.substr(kDeleteWord.size())};
  if (!line.starts_with(kRenameWord)) return std::nullopt;
  line.remove_prefix(kRenameWord.size());
  // The first space parts the names, so "REN 7.KPX" alone is no step.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return ScriptStep{
      .rename = true, .name = line.substr(0, space), .new_name = line.substr(space + 1)};
}

}  // namespace dorozov
