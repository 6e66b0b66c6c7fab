// The end-of-run summary for each way a run can end.
#include "driver/run_summary.h"

#include <gtest/gtest.h>

#include "testing/program_runner.h"
#include "testing/run_fixture.h"

namespace dorozov::testing {
namespace {

// The sums over the rows of kWalked: kept 2 + 1 + 0, dead 0 + 1 + 1, missing 1 and renumbered 1 +
// 1.
const std::string kCounts = "dorozov: kept 3 of 6 entries (dead 2, missing 1), 2 renumbered\n";
const std::string kPending =
    "dorozov: the sort stopped before it was finished; run dorozov again to finish it\n";
const std::string kResumed = "dorozov: finished the sort that an earlier run had left unfinished\n";

using Counts = std::array<EntryCounts, kAreaCount + 1>;

// The 6 entries of an index of 7 records, all counted: areas 0 and 1 keep
// entries, the last row (any other area code) holds a dead one.
const Counts kWalked = {{
    {.kept = 2, .dead = 0, .missing = 1, .renumbered = 1},
    {.kept = 1, .dead = 1, .missing = 0, .renumbered = 1},
    {},
    {.kept = 0, .dead = 1, .missing = 0, .renumbered = 0},
}};
// The same pass stopped after 4 of the entries.
const Counts kPartWay = {{
    {.kept = 2, .dead = 0, .missing = 1, .renumbered = 1},
    {.kept = 0, .dead = 1, .missing = 0, .renumbered = 0},
}};

// RunSummary reads nothing but the run's fields and the exit code, so each case sets those
// directly and no sequence is run.
TEST(RunSummaryTest, EachEndSaysWhatTheRunDid) {
  struct Case {
    std::string name;
    Counts counts;
    int exit_code;
    bool fatal, pending, resumed;
    std::string expected;
    // Last and with a default, so that only the row for a break has to name it.
    bool break_end = false;
  };
  // Several rows differ in a single flag. The break after the pass has the same counts and exit
  // code 0 as the normal end, and only break_end keeps its text empty.
  const Case cases[] = {
      {"normal end", kWalked, 0, false, false, false, kCounts},
      {"quiet end at the question", {}, 0, false, false, false, ""},
      {"break during the pass", kPartWay, 0, false, false, false, ""},
      {"fatal end after the pass", kWalked, 255, true, false, false, ""},
      {"break after the pass, before the journal", kWalked, 0, false, false, false, "", true},
      {"stopped in the completion", kWalked, 0, false, true, false, kCounts + kPending},
      {"fatal end in the completion", kWalked, 255, true, true, false, kCounts + kPending},
      {"an earlier completion finished", {}, 0, false, false, true, kResumed},
      {"an earlier completion finished, then a run", kWalked, 0, false, false, true,
       kResumed + kCounts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    InProcessRun process(dir.path());
    RunState& run = process.run();
    // Seven records mean six entries. The part-way counts add up to 4 and the empty ones to 0, so
    // neither passes for a finished pass.
    run.record_count = 7;
    run.entry_counts = c.counts;
    // Which error it is makes no difference; RunSummary only asks whether there is one.
    if (c.fatal) run.fatal_error = RunError(kFileNotFound);
    run.completion_pending = c.pending;
    run.resumed_completion = c.resumed;
    run.break_end = c.break_end;
    // The text is compared whole, which also fixes the order of its lines.
    EXPECT_EQ(RunSummary(run, c.exit_code), c.expected);
  }
}

}  // namespace
}  // namespace dorozov::testing
