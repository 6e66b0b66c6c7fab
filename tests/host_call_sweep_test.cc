// Every host call of a whole run fails in turn, each in its own run, on
// three kinds of file system: one that takes the no-replace rename, one that
// renames by a new link and the removal of the old name, and one that takes
// neither (a look, then a plain rename). Every write is also cut short in
// turn, and the run is stopped before every host call as a crash stops it.
// Each store left behind must be one that a failure or a stop at that point
// may leave, with no data lost and no partial record or line, and the next
// run must leave exactly the store an uninterrupted run leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "testing/fault_judge.h"

namespace dorozov::testing {
namespace {

constexpr int kShards = 8;

// The file system a sweep runs on, by the rename it takes.
struct FileSystemKind {
  const char* name;
  bool refuse_no_replace;
  bool refuse_links;
};
constexpr FileSystemKind kKinds[] = {
    {"no-replace rename", false, false},
    {"link and unlink", true, false},
    {"look and rename", true, true},
};

struct Figures {
  std::uint64_t calls = 0;
  int failures = 0;
  int short_writes = 0;
  int stops = 0;
  int stops_between_link_and_unlink = 0;
  int finished_anyway = 0;
  int resumed = 0;
  std::set<std::string> kinds_failed;
};

// The problems of a run in which host call `record` failed: the store it
// left must be one a failure of that operation may leave, unless the layer
// got past the failure and the run ended as an uninterrupted one does.
std::vector<std::string> FailureProblems(const SweepStore& store, const SweepRunResult& result,
                                         const TreeFiles& after, bool& finished_anyway) {
  std::vector<std::string> finished = FinishedStoreProblems(store.model, after);
  finished_anyway = result.exit_code == 0 && !HasFatalReport(result.output) && finished.empty();
  if (finished_anyway) return {};
  return JudgeFaultRun(store.model, result, after);
}

std::string DescribeCall(const HostCallRecord& record) {
  std::string text = "host call " + std::to_string(record.call.number) + " " +
                     EnvCallName(record.call.call) + "(\"" + record.call.name + "\")";
  if (record.operation) text += " in " + Describe(*record.operation);
  return text;
}

// True for a stop, on a file system that renames by link and unlink, after
// the new link of a rename and before the removal of its old name.
bool BetweenLinkAndUnlink(const FileSystemKind& kind, const HostCallRecord& record) {
  return kind.refuse_no_replace && !kind.refuse_links && record.call.call == EnvCall::kUnlink &&
         record.operation && record.operation->operation == FileOperation::kRename;
}

class HostCallSweep : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(HostCallSweep, EveryFailingShortOrStoppedHostCallLeavesAnAllowedStore) {
  const auto start = std::chrono::steady_clock::now();
  const FileSystemKind& kind = kKinds[std::get<0>(GetParam())];
  const int shard = std::get<1>(GetParam());
  const SweepStore store(24);
  SweepRunPlan clean_plan;
  clean_plan.keep_log = true;
  clean_plan.host.refuse_no_replace = kind.refuse_no_replace;
  clean_plan.host.refuse_links = kind.refuse_links;
  const std::string clean_dir = store.FreshCopy("clean");
  const SweepRunResult clean = RunSwept(clean_dir, clean_plan);
  ASSERT_EQ(clean.exit_code, 0) << clean.output;
  ASSERT_TRUE(FinishedStoreProblems(store.model, ReadTree(clean_dir)).empty());

  Figures figures;
  figures.calls = clean.host_calls;
  for (const HostCallRecord& record : clean.host_log) {
    // The calls that set the run's file services up come before any file
    // operation; a failure there is no drive at all.
    if (!record.operation || record.call.number % kShards != static_cast<unsigned>(shard)) continue;
    const bool releases =
        record.call.call == EnvCall::kClose || record.call.call == EnvCall::kCloseDirectory;
    const bool writes = record.call.call == EnvCall::kWrite;
    for (const char* how : {"failure", "short write", "stop"}) {
      const std::string way = how;
      if (way == "failure" && releases) continue;
      if (way == "short write" && !writes) continue;
      const std::string dir = store.FreshCopy("run");
      const std::string crash = store.scratch / "crash";
      SweepRunPlan plan = clean_plan;
      plan.keep_log = false;
      if (way == "failure") {
        plan.host.fail_at = record.call.number;
        plan.host.error = writes ? ENOSPC : EIO;
      } else if (way == "short write") {
        plan.host.short_write_at = record.call.number;
      } else {
        plan.host.stop_at = record.call.number;
        plan.host.at_stop = [&] {
          CopyTree(dir, crash);
          RestoreDataTimes(crash, DataTimes(dir));
        };
      }
      const SweepRunResult result = RunSwept(dir, plan);
      std::vector<std::string> problems;
      if (!result.host_injected || result.host_injected->call.number != record.call.number ||
          result.host_injected->call.call != record.call.call) {
        problems.push_back("the plan did not hit the same call");
      }
      std::string next_dir = dir;
      if (way == "failure") {
        ++figures.failures;
        figures.kinds_failed.insert(EnvCallName(record.call.call));
        bool finished_anyway = false;
        problems = FailureProblems(store, result, ReadTree(dir), finished_anyway);
        figures.finished_anyway += finished_anyway ? 1 : 0;
      } else if (way == "short write") {
        // The rest of a write the layer takes short is written by the next.
        ++figures.short_writes;
        if (result.exit_code != 0)
          problems.push_back("ended with " + std::to_string(result.exit_code));
        for (const std::string& problem : FinishedStoreProblems(store.model, ReadTree(dir)))
          problems.push_back(problem);
      } else {
        ++figures.stops;
        // What the disk held when the run stopped, data files with their
        // times, as a crash leaves them.
        const TreeFiles state = ReadTree(crash);
        problems = SideFileProblems(store.model, state);
        for (const std::string& lost : LostData(store.model, state)) problems.push_back(lost);
        std::string why;
        if (!StageOf(store.model, state, &why)) problems.push_back("no allowed stage: " + why);
        // Stopped between the new link and the removal of the old name, the
        // file is under both names, which this sweep's copy of the tree does
        // not keep; the next run is checked on a copy that keeps hard links
        // by its own test below.
        if (BetweenLinkAndUnlink(kind, record)) {
          ++figures.stops_between_link_and_unlink;
          continue;
        }
        next_dir = crash;
      }
      if (CheckNextRunFinishes(store.model, next_dir, problems, way == "stop") == NextRun::kResumed)
        ++figures.resumed;
      EXPECT_TRUE(problems.empty())
          << kind.name << ", " << way << " at " << DescribeCall(record) << ":\n"
          << ::testing::PrintToString(problems) << "\n"
          << result.output;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string kinds;
  for (const std::string& name : figures.kinds_failed) kinds += " " + name;
  std::printf(
      "host call sweep (%s) shard %d/%d: %llu host calls per run; %d failures (%d runs finished "
      "past them), %d short writes, %d stops (%d between a link and an unlink); %d next runs "
      "resumed the completion; calls "
      "failed:%s; "
      "%.1f s\n",
      kind.name, shard, kShards, static_cast<unsigned long long>(figures.calls), figures.failures,
      figures.finished_anyway, figures.short_writes, figures.stops,
      figures.stops_between_link_and_unlink, figures.resumed, kinds.c_str(), seconds);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostCallSweep,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, kShards)));

// A stop between the new link of a rename and the removal of its old name
// leaves the file under both names, a data file or the journal (its draft
// RENUMBER.TMP then a second name of RENUMBER.RUN). The next run must leave
// exactly the store an uninterrupted run leaves: on the disk as the stop
// left it (taken by a copy that keeps hard links), and on a copy that makes
// two files alike of the two names, as a plain copy of the store does.
TEST(HostCallStops, AStopBetweenLinkAndUnlinkIsFinishedByTheNextRun) {
  const FileSystemKind& kind = kKinds[1];
  const SweepStore store(24);
  SweepRunPlan clean_plan;
  clean_plan.keep_log = true;
  clean_plan.host.refuse_no_replace = true;
  const SweepRunResult clean = RunSwept(store.FreshCopy("clean"), clean_plan);
  ASSERT_EQ(clean.exit_code, 0) << clean.output;
  for (const bool keep_links : {true, false}) {
    SCOPED_TRACE(keep_links ? "hard links kept" : "a plain copy");
    int stops = 0;
    for (const HostCallRecord& record : clean.host_log) {
      if (!BetweenLinkAndUnlink(kind, record)) continue;
      ++stops;
      const std::string dir = store.FreshCopy("run");
      const std::string crash = store.scratch / "crash";
      SweepRunPlan plan = clean_plan;
      plan.keep_log = false;
      plan.host.stop_at = record.call.number;
      plan.host.at_stop = [&] {
        std::filesystem::remove_all(crash);
        if (!keep_links) {
          CopyTree(dir, crash);
          RestoreDataTimes(crash, DataTimes(dir));
          return;
        }
        const std::string copy = "cp -a '" + dir + "' '" + crash + "'";
        ASSERT_EQ(std::system(copy.c_str()), 0);
      };
      RunSwept(dir, plan);
      std::vector<std::string> problems;
      CheckNextRunFinishes(store.model, crash, problems, true);
      EXPECT_TRUE(problems.empty()) << "stop at " << DescribeCall(record) << ":\n"
                                    << ::testing::PrintToString(problems);
    }
    EXPECT_GT(stops, 0);
  }
}

}  // namespace
}  // namespace dorozov::testing
