// Crash consistency of a whole run: before every file operation, every host
// call that gives or takes a name, and every sync, the store a crash would leave is rebuilt from
// the syncs the program really made (unsynced directory changes and bytes lost, or kept), and it
// must be a stage a stop may leave, with no data lost and no partial record
// or line; the next run on it must leave exactly the store an uninterrupted
// run leaves. A stop of that next run is swept the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <tuple>

#include "testing/crash_sync_log.h"
#include "testing/fault_judge.h"
#include "testing/tree_differences.h"

namespace dorozov::testing {
namespace {

struct CrashPoint {
  std::string where;
  TreeFiles state;
};

constexpr int kShards = 4;

// Runs the program on `dir` and gathers the distinct stores a crash would
// leave before every file operation and every sync, and after the run.
struct Capture {
  std::vector<CrashPoint> points;
  int crash_points = 0;
  SweepRunResult result;
};
Capture CaptureCrashStates(const std::string& dir, bool laid_out_anew = false,
                           std::optional<AreaOrder> area_order = std::nullopt) {
  CrashSyncLog& log = CrashSyncLog::Instance();
  Capture capture;
  std::set<TreeFiles> seen;
  std::string where = "start";
  auto take = [&] {
    ++capture.crash_points;
    const char* const variants[] = {", names and bytes lost", ", names lost, bytes kept",
                                    ", names kept, bytes lost", ", names and bytes kept"};
    std::vector<TreeFiles> states = log.CrashStates();
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (seen.insert(states[i]).second) capture.points.push_back({where + variants[i], states[i]});
    }
  };
  log.Start(dir, [&] {
    where += " (at a sync)";
    take();
  });
  SweepRunPlan plan;
  plan.trust_inodes = !laid_out_anew;
  plan.area_order = area_order;
  plan.observer = [&](const OperationInfo& operation) {
    where = "before " + Describe(operation);
    take();
  };
  // Inside an operation too: before each host call that gives or takes a
  // name, as a compound step (a stale file removed before its new one is
  // created, a rename taken back) may stop between its calls.
  plan.host.observer = [&](const EnvCallInfo& call) {
    switch (call.call) {
      case EnvCall::kOpen:
      case EnvCall::kUnlink:
      case EnvCall::kLink:
      case EnvCall::kRename:
      case EnvCall::kRenameNoReplace:
        where =
            std::string("before host call ") + EnvCallName(call.call) + "(\"" + call.name + "\")";
        take();
        break;
      default:
        break;
    }
  };
  capture.result = RunSwept(dir, plan);
  where = "after the run";
  take();
  log.Stop();
  return capture;
}

// Lays out a crash state as a store again; data files keep their times, as
// they do through a crash.
void LayOut(const CrashPoint& point, const std::string& dir, const TimesByContent& times) {
  WriteTree(point.state, dir);
  RestoreDataTimes(dir, times);
}

// The master script's areas in order, and interleaved line by line: the
// stops of areas carried out side by side.
class CrashConsistency : public ::testing::TestWithParam<std::tuple<AreaOrder, int>> {};

TEST_P(CrashConsistency, EveryCrashPointLeavesAnAllowedStoreAndASafeNextRun) {
  const auto [order, shard] = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const SweepStore store;
  const std::string dir = store.FreshCopy("run");
  const TimesByContent times = DataTimes(dir);
  CrashSyncLog& log = CrashSyncLog::Instance();
  const Capture capture = CaptureCrashStates(dir, false, order);
  const std::vector<CrashPoint>& points = capture.points;
  const int crash_points = capture.crash_points;
  const SweepRunResult& result = capture.result;
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The model sees the program's own syncs: the new index and the journal
  // (the scripts are scratch), and every changed directory of a run.
  EXPECT_GE(log.file_syncs(), 2);
  EXPECT_GE(log.directory_syncs(), 5);
  EXPECT_EQ(log.CrashState(false, false), ReadTree(dir)) << "a finished run left unsynced changes";

  const double capture_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::map<StoreStage, int> by_stage;
  int resumed = 0;
  int lost = 0;
  int checked = 0;
  int interleaved = 0;
  for (std::size_t i = shard; i < points.size(); i += kShards) {
    const CrashPoint& point = points[i];
    ++checked;
    if (AreasMidway(point.state, store.model.original_data, store.model.final_data) >= 2)
      ++interleaved;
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
    LayOut(point, next, times);
    if (CheckNextRunFinishes(store.model, next, problems, true) == NextRun::kResumed) ++resumed;
    EXPECT_TRUE(problems.empty()) << "crash " << point.where << ": "
                                  << ::testing::PrintToString(problems);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "crash consistency shard %d/%d: %d crash points, %zu distinct crash states, %d checked "
      "here (%d unchanged, %d mid-script, %d renumbered, %d finished; %d with two areas "
      "midway); %d lost data; next run resumed %d, ran afresh %d, each leaving the finished "
      "store; %d file and %d directory syncs seen; %.1f s (%.1f s capture)\n",
      shard, kShards, crash_points, points.size(), checked, by_stage[StoreStage::kUnchanged],
      by_stage[StoreStage::kMidScript], by_stage[StoreStage::kRenumbered],
      by_stage[StoreStage::kFinished], interleaved, lost, resumed, checked - resumed,
      log.file_syncs(), log.directory_syncs(), seconds, capture_seconds);
  EXPECT_EQ(lost, 0);
  if (order == AreaOrder::kInterleaved) {
    EXPECT_GT(interleaved, 0) << "no stop found two areas midway";
  } else {
    EXPECT_EQ(interleaved, 0) << "areas in order were found midway together";
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashConsistency,
                         ::testing::Combine(::testing::Values(AreaOrder::kInOrder,
                                                              AreaOrder::kInterleaved),
                                            ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<std::tuple<AreaOrder, int>>& shard) {
                           return std::string(std::get<0>(shard.param) == AreaOrder::kInOrder
                                                  ? "InOrder"
                                                  : "Interleaved") +
                                  std::to_string(std::get<1>(shard.param));
                         });

// A file system that writes directory changes in any order (FAT makes no
// promise): at every operation while the script runs, and after it, crash
// states are made in which each rename, creation and removal since the
// directory's last sync survived or not on its own. The next run must still
// leave exactly the finished store.
TEST(CrashConsistencyOfReorderedWrites, AnySubsetOfUnsyncedChangesIsFinished) {
  const SweepStore store(80);
  const std::string dir = store.FreshCopy("run");
  const TimesByContent times = DataTimes(dir);
  CrashSyncLog& log = CrashSyncLog::Instance();
  std::set<TreeFiles> seen;
  // The stores an in-order file system may leave: every change up to some
  // operation.
  std::set<TreeFiles> in_order;
  std::vector<CrashPoint> points;
  unsigned seed = 1;
  log.Start(dir);
  SweepRunPlan plan;
  plan.observer = [&](const OperationInfo& operation) {
    in_order.insert(log.CrashState(true, true));
    if (operation.phase == ScriptPhase::kBefore) return;
    for (int i = 0; i < 3; ++i, ++seed) {
      TreeFiles state = log.ReorderedCrashState(seed);
      if (seen.insert(state).second)
        points.push_back(
            {"before " + Describe(operation) + ", seed " + std::to_string(seed), std::move(state)});
    }
  };
  const SweepRunResult result = RunSwept(dir, plan);
  log.Stop();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  int resumed = 0;
  int out_of_order = 0;
  for (const CrashPoint& point : points) {
    std::vector<std::string> problems = LostData(store.model, point.state);
    if (in_order.count(point.state) == 0) ++out_of_order;
    const std::string next = store.scratch / "next";
    LayOut(point, next, times);
    if (CheckNextRunFinishes(store.model, next, problems, true) == NextRun::kResumed) ++resumed;
    EXPECT_TRUE(problems.empty()) << point.where << ": " << ::testing::PrintToString(problems);
  }
  std::printf(
      "reordered directory writes: %zu distinct crash states during and after the script, %d of "
      "them no prefix of the plan; the next run resumed %d and left the finished store every "
      "time\n",
      points.size(), out_of_order, resumed);
  EXPECT_GT(out_of_order, 0) << "the model made no state out of order";
}

// A stop of the run that finishes an unfinished completion: for stores a
// crash in the middle of the script leaves, every crash point of the
// resumed run is swept too, and a third run must leave the finished store.
TEST(CrashConsistencyOfResumedRuns, ASecondStopIsFinishedByAThirdRun) {
  const SweepStore store(60);
  const std::string dir = store.FreshCopy("first");
  const TimesByContent times = DataTimes(dir);
  const Capture first = CaptureCrashStates(dir);
  ASSERT_EQ(first.result.exit_code, 0) << first.result.output;
  // First stops whose next run resumes: the journal is complete and some of
  // the script has run.
  std::vector<const CrashPoint*> resumable;
  for (const CrashPoint& point : first.points) {
    const auto journal = point.state.find(UnfinishedMarkerPath());
    if (journal != point.state.end() && journal->second.find("\r\nEND ") != std::string::npos &&
        DataFiles(point.state) != store.model.original_data)
      resumable.push_back(&point);
  }
  ASSERT_GE(resumable.size(), 4u);
  int second_states = 0;
  int resumed = 0;
  // A few first stops spread over the script, each swept in full.
  for (std::size_t k = 0; k < 4; ++k) {
    const CrashPoint& first_stop = *resumable[k * (resumable.size() - 1) / 3];
    const std::string second_dir = store.scratch / "second";
    LayOut(first_stop, second_dir, times);
    const Capture second = CaptureCrashStates(second_dir, true);
    ASSERT_EQ(second.result.exit_code, 0) << first_stop.where << "\n" << second.result.output;
    ASSERT_NE(second.result.output.find("An unfinished sort was found"), std::string::npos);
    for (const CrashPoint& point : second.points) {
      ++second_states;
      const std::string third_dir = store.scratch / "third";
      LayOut(point, third_dir, times);
      std::vector<std::string> problems = LostData(store.model, point.state);
      if (CheckNextRunFinishes(store.model, third_dir, problems, true) == NextRun::kResumed)
        ++resumed;
      EXPECT_TRUE(problems.empty()) << "first " << first_stop.where << ", then " << point.where
                                    << ": " << ::testing::PrintToString(problems);
    }
  }
  std::printf(
      "resumed runs: %zu resumable first stops, 4 swept; %d crash states of the resumed runs; the "
      "third run resumed %d of them and left the finished store every time\n",
      resumable.size(), second_states, resumed);
}

}  // namespace
}  // namespace dorozov::testing
