#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "check/check_findings.h"
#include "completion/plan_rebuild.h"

namespace dorozov {

struct RunState;

// An index record as the pass reads it.
struct CheckedEntry {
  double number = 0;
  Text number_text;  // the number as the data file's name carries it
  double area = 0;
  bool live = false;
  bool in_area = false;  // the area code is 0, 1 or 2
};

// What the check of the index found: the index read whole, each record as
// the pass reads it (index 0 for record 1), and the records a sort keeps.
struct EntryJudgement {
  Text index_path;
  IndexImage index;
  std::vector<CheckedEntry> entries;
  KeptRecords kept;
  // An index of 512 bytes or less: a run ends quietly and sorts nothing.
  bool too_short = false;
};

// Reads the record `record` as the pass does.
CheckedEntry ReadCheckedEntry(std::string_view record);

// Checks every record of the index at `index_path`, which must exist: the
// entry numbers against the pass's rule, the area codes, each live entry's
// data file probed as the pass probes it, the number of entries kept, a
// trailing partial record and record tails that are not zero. Notes the
// dead entries and what a sort renumbers. Reads only.
EntryJudgement CheckEntries(RunState& run, const Text& index_path, CheckFindings& findings);

}  // namespace dorozov
