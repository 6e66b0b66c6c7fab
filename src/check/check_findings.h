#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/text.h"
#include "console/display_encoding.h"

namespace dorozov {

// Exit status bits of a check, OR-ed together; 0 for a clean store.
inline constexpr int kCheckWarnings = 1;
inline constexpr int kCheckErrors = 4;
inline constexpr int kCheckUnfinished = 8;

enum class Severity { kError, kWarning, kNote };

// One finding: what kind of fault, about what, and what it means. `object`
// and `words` are Shift-JIS texts like every DOS path.
struct Finding {
  Severity severity = Severity::kError;
  std::string kind;
  Text object;
  Text words;
};

// The findings of one check in the order they were made, and whether the
// check got to its end.
class CheckFindings {
 public:
  explicit CheckFindings(bool verbose) : verbose_(verbose) {}

  void Error(std::string kind, Text object, Text words);
  void Warning(std::string kind, Text object, Text words);
  // Kept only when notes were asked for.
  void Note(std::string kind, Text object, Text words);
  // An error after which nothing more could be checked.
  void Stop(std::string kind, Text object, Text words);

  bool stopped() const { return stopped_; }
  const std::vector<Finding>& findings() const { return findings_; }
  std::size_t Count(Severity severity) const;

  // "dorozov check: <severity> <kind>: <object>: <words>" a line each, then
  // the totals line, every line ended by "\n", in `display`'s encoding.
  std::string Report(DisplayConverter& display) const;
  // The OR of kCheckWarnings, kCheckErrors and kCheckUnfinished.
  int ExitStatus() const;

 private:
  bool verbose_;
  bool stopped_ = false;
  std::vector<Finding> findings_;
};

}  // namespace dorozov
