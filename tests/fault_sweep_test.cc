// Every file operation of a whole run fails in turn, each in its own run:
// the store left behind must be one that a failure at that step may leave,
// with no data lost and no partial record or line, and the next run on it
// must leave exactly the store an uninterrupted run leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "testing/fault_judge.h"

namespace dorozov::testing {
namespace {

constexpr int kShards = 8;

struct SweepFigures {
  int operations = 0;
  int runs = 0;
  int short_writes = 0;
  int lost = 0;
  int resumed_next_runs = 0;
  std::map<ScriptPhase, int> by_phase;
};

class FaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(FaultSweep, EveryFailingOperationLeavesAnAllowedStore) {
  const auto start = std::chrono::steady_clock::now();
  const SweepStore store;
  const std::string clean_dir = store.FreshCopy("clean");
  SweepRunPlan clean_plan;
  clean_plan.keep_log = true;
  const SweepRunResult clean = RunSwept(clean_dir, clean_plan);
  ASSERT_EQ(clean.exit_code, 0) << clean.output;
  std::string why;
  ASSERT_EQ(StageOf(store.model, ReadTree(clean_dir), &why), StoreStage::kFinished) << why;

  SweepFigures figures;
  figures.operations = clean.operations;
  for (const OperationInfo& operation : clean.log) {
    if (operation.index % kShards != GetParam()) continue;
    for (const bool short_write : {false, true}) {
      if (short_write && !operation.transfers) continue;
      const std::string dir = store.FreshCopy("run");
      SweepRunPlan plan;
      plan.fault.fail_at = operation.index;
      plan.fault.short_write = short_write;
      const SweepRunResult result = RunSwept(dir, plan);
      const TreeFiles after = ReadTree(dir);
      std::vector<std::string> problems = JudgeFaultRun(store.model, result, after);
      if (result.injected && result.injected->operation.index != operation.index) {
        problems.push_back("the fault hit " + Describe(result.injected->operation));
      }
      if (short_write && !HasFatalReport(result.output, "Disk full")) {
        problems.push_back("a short write did not end with Disk full");
      }
      if (CheckNextRunFinishes(store.model, dir, problems) == NextRun::kResumed) {
        ++figures.resumed_next_runs;
      }
      ++figures.runs;
      figures.short_writes += short_write ? 1 : 0;
      ++figures.by_phase[operation.phase];
      if (!LostData(store.model, after).empty()) ++figures.lost;
      EXPECT_TRUE(problems.empty())
          << (short_write ? "short write at " : "failure at ") << Describe(operation) << ":\n"
          << ::testing::PrintToString(problems) << "\n"
          << result.output;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "fault sweep shard %d/%d: %d operations per run; %d runs (%d short writes; %d before, %d "
      "during, %d after the script); %d lost data; %d next runs resumed the completion; %.1f s\n",
      GetParam(), kShards, figures.operations, figures.runs, figures.short_writes,
      figures.by_phase[ScriptPhase::kBefore], figures.by_phase[ScriptPhase::kDuring],
      figures.by_phase[ScriptPhase::kAfter], figures.lost, figures.resumed_next_runs, seconds);
  EXPECT_EQ(figures.lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, FaultSweep, ::testing::Range(0, kShards));

// The stops that once lost data or left a store that the next run would
// damage: each must leave the stage named and every kept entry's data, and
// the next run must finish the completion the stop left.
TEST(FaultCases, StopsInTheCompletionNeverCostData) {
  struct Case {
    std::string name;
    FileOperation operation;
    std::string path;
    int occurrence;
    StoreStage stage;
  };
  const Case cases[] = {
      {"old index cannot be deleted", FileOperation::kDelete, "FILES.DAT", 1,
       StoreStage::kRenumbered},
      {"new index cannot be renamed", FileOperation::kRename, "FILES.TMP", 1,
       StoreStage::kRenumbered},
      {"master script cannot be deleted", FileOperation::kDelete, "RENALL.BAT", 1,
       StoreStage::kRenumbered},
      // The start looks for a master script left by a stop, and again when
      // the run goes ahead; the interpreter's is the third look.
      {"disk fails while the interpreter looks for the script", FileOperation::kExists,
       "RENALL.BAT", 3, StoreStage::kUnchanged},
  };
  const SweepStore store(60);
  // Each failing step of the completion reports a place of its own.
  std::set<std::string> positions;
  for (const Case& c : cases) {
    const std::string dir = store.FreshCopy("case");
    SweepRunPlan plan;
    plan.fault.match_operation = c.operation;
    plan.fault.match_path = c.path;
    plan.fault.match_occurrence = c.occurrence;
    const SweepRunResult result = RunSwept(dir, plan);
    ASSERT_TRUE(result.injected) << c.name;
    const TreeFiles after = ReadTree(dir);
    std::string why;
    EXPECT_EQ(StageOf(store.model, after, &why), c.stage) << c.name << ": " << why;
    EXPECT_EQ(result.exit_code, 255) << c.name;
    const std::size_t at = result.output.find(" at address ");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << result.output;
    EXPECT_TRUE(positions.insert(result.output.substr(at, 21)).second)
        << c.name << ": the place of another step, " << result.output.substr(at, 21);
    EXPECT_TRUE(LostData(store.model, after).empty()) << c.name;
    std::vector<std::string> problems;
    EXPECT_EQ(CheckNextRunFinishes(store.model, dir, problems), NextRun::kResumed) << c.name;
    EXPECT_TRUE(problems.empty()) << c.name << ": " << ::testing::PrintToString(problems);
  }
}

// A rename of the script that fails leaves its file under the old name; a
// later line that deletes that name before renaming another file to it
// must not take the data with it, and the run finishes both renames after
// the script, leaving exactly the store of an uninterrupted run.
TEST(FaultCases, FailedRenameIsFinishedAfterTheScript) {
  const SweepStore store;
  // Renames whose source name a later entry of the same area receives.
  int tried = 0;
  for (const auto& [content, kept] : store.model.kept) {
    if (kept.old_path == kept.new_path) continue;
    bool reused = false;
    for (const auto& [other_content, other] : store.model.kept) {
      reused = reused || other.new_path == kept.old_path;
    }
    if (!reused) continue;
    const std::string dir = store.FreshCopy("rename");
    SweepRunPlan plan;
    plan.fault.match_operation = FileOperation::kRename;
    plan.fault.match_path = kept.old_path.substr(kept.old_path.find('/') + 1);
    const SweepRunResult result = RunSwept(dir, plan);
    ASSERT_TRUE(result.injected) << kept.old_path;
    EXPECT_EQ(result.injected->operation.phase, ScriptPhase::kDuring);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(FinishedStoreProblems(store.model, ReadTree(dir)).empty())
        << kept.old_path << ": "
        << ::testing::PrintToString(FinishedStoreProblems(store.model, ReadTree(dir)));
    if (++tried == 3) break;
  }
  EXPECT_EQ(tried, 3);
}

}  // namespace
}  // namespace dorozov::testing
