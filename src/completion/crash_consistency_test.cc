// Crash consistency of a whole run: before every file operation and every
// sync, the store a crash would leave is rebuilt from the syncs the program
// really made (unsynced directory changes and bytes lost, or kept), and it
// must be a stage a stop may leave, with no data lost and no partial record
// or line; a second run on it must refuse or finish the compaction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "testing/crash_sync_log.h"
#include "testing/fault_judge.h"

namespace dorozov::testing {
namespace {

struct CrashPoint {
  std::string where;
  TreeFiles state;
};

constexpr int kShards = 4;

class CrashConsistency : public ::testing::TestWithParam<int> {};

TEST_P(CrashConsistency, EveryCrashPointLeavesAnAllowedStoreAndASafeNextRun) {
  const auto start = std::chrono::steady_clock::now();
  const SweepStore store;
  const std::string dir = store.FreshCopy("run");
  CrashSyncLog& log = CrashSyncLog::Instance();

  std::set<TreeFiles> seen;
  std::vector<CrashPoint> points;
  int crash_points = 0;
  std::string where = "start";
  auto capture = [&] {
    ++crash_points;
    const char* const variants[] = {", names and bytes lost", ", names lost, bytes kept",
                                    ", names kept, bytes lost", ", names and bytes kept"};
    std::vector<TreeFiles> states = log.CrashStates();
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (seen.insert(states[i]).second) points.push_back({where + variants[i], states[i]});
    }
  };
  log.Start(dir, [&] {
    where += " (at a sync)";
    capture();
  });
  SweepRunPlan plan;
  plan.observer = [&](const OperationInfo& operation) {
    where = "before " + Describe(operation);
    capture();
  };
  const SweepRunResult result = RunSwept(dir, plan);
  where = "after the run";
  capture();
  log.Stop();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The model sees the program's own syncs: every written file and changed
  // directory of a run.
  EXPECT_GE(log.file_syncs(), 5);
  EXPECT_GE(log.directory_syncs(), 5);
  EXPECT_EQ(log.CrashState(false, false), ReadTree(dir)) << "a finished run left unsynced changes";

  const double capture_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::map<StoreStage, int> by_stage;
  int refused = 0;
  int lost = 0;
  int checked = 0;
  for (std::size_t i = GetParam(); i < points.size(); i += kShards) {
    const CrashPoint& point = points[i];
    ++checked;
    std::vector<std::string> problems = SideFileProblems(store.model, point.state);
    const std::vector<std::string> lost_data = LostData(store.model, point.state);
    problems.insert(problems.end(), lost_data.begin(), lost_data.end());
    if (!lost_data.empty()) ++lost;
    std::string why;
    const std::optional<StoreStage> stage = StageOf(store.model, point.state, &why);
    if (stage) {
      ++by_stage[*stage];
    } else {
      problems.push_back("no allowed stage: " + why);
    }
    const std::string next = store.scratch / "next";
    WriteTree(point.state, next);
    if (CheckSecondRun(store.model, next, problems) == SecondRun::kRefused) ++refused;
    EXPECT_TRUE(problems.empty()) << "crash " << point.where << ": "
                                  << ::testing::PrintToString(problems);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "crash consistency shard %d/%d: %d crash points, %zu distinct crash states, %d checked "
      "here (%d unchanged, %d mid-script, %d renumbered, %d finished); %d lost data; next run "
      "refused %d, completed %d; %d file and %d directory syncs seen; %.1f s (%.1f s capture)\n",
      GetParam(), kShards, crash_points, points.size(), checked, by_stage[StoreStage::kUnchanged],
      by_stage[StoreStage::kMidScript], by_stage[StoreStage::kRenumbered],
      by_stage[StoreStage::kFinished], lost, refused, checked - refused, log.file_syncs(),
      log.directory_syncs(), seconds, capture_seconds);
  EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashConsistency, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dorozov::testing
