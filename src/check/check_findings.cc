/*
 * Gathers the findings of a check in call order and turns them into a printable report and an exit
 * status. The adding methods append to one list, and Stop also sets a flag that stays set. Count
 * goes through that list afresh at each call, so the totals line and the status bits cannot
 * disagree with the lines printed.
 */
#include "check/check_findings.h"

#include <utility>

namespace dorozov {

namespace {

constexpr char kPrefix[] = "dorozov check: ";

const char* SeverityWord(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kNote:
      return "note";
  }
  // Reached only for a value outside the three enumerators.
  return "error";
}

// "1 error", "2 errors".
std::string Counted(std::size_t count, const std::string& word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

void CheckFindings::Error(std::string kind, Text object, Text words) {
  findings_.push_back({Severity::kError, std::move(kind), std::move(object), std::move(words)});
}

void CheckFindings::Warning(std::string kind, Text object, Text words) {
  findings_.push_back({Severity::kWarning, std::move(kind), std::move(object), std::move(words)});
}

void CheckFindings::Note(std::string kind, Text object, Text words) {
  // A dropped note is not counted either, so without verbose the totals line says "0 notes".
  if (!verbose_) return;
  findings_.push_back({Severity::kNote, std::move(kind), std::move(object), std::move(words)});
}

void CheckFindings::Stop(std::string kind, Text object, Text words) {
  Error(std::move(kind), std::move(object), std::move(words));
  // The finding itself is an ordinary error, so the status after a stop has both bits: 4 | 8 = 12.
  stopped_ = true;
}

std::size_t CheckFindings::Count(Severity severity) const {
  std::size_t count = 0;
  for (const Finding& finding : findings_) count += finding.severity == severity ? 1 : 0;
  return count;
}

std::string CheckFindings::Report(DisplayConverter& display) const {
  std::string report;
  for (const Finding& finding : findings_) {
    report += kPrefix;
    report += SeverityWord(finding.severity);
    report += " " + finding.kind + ": ";
    // Object and words are Shift-JIS and go through the converter; prefix, severity and kind are
    // appended as they are.
    display.AppendText(finding.object, report);
    report += ": ";
    display.AppendText(finding.words, report);
    report += "\n";
  }
  report += kPrefix + Counted(Count(Severity::kError), "error") + ", " +
            Counted(Count(Severity::kWarning), "warning") + ", " +
            Counted(Count(Severity::kNote), "note");
  if (stopped_) report += "; the check could not finish";
  report += "\n";
  return report;
}

int CheckFindings::ExitStatus() const {
  int status = 0;
  if (Count(Severity::kWarning) != 0) status |= kCheckWarnings;
  if (Count(Severity::kError) != 0) status |= kCheckErrors;
  if (stopped_) status |= kCheckUnfinished;
  return status;
}

}  // namespace dorozov
