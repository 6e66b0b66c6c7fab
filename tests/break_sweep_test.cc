// The break key at every break check of a whole run, each in its own run:
// a break before the master script runs ends with "*Break*" and exit code 0
// on an unchanged store with whole records and lines only; from the script
// on the completion no longer acts on breaks and the run ends normally.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "testing/fault_judge.h"

namespace dorozov::testing {
namespace {

constexpr int kShards = 8;

class BreakSweep : public ::testing::TestWithParam<int> {};

TEST_P(BreakSweep, EveryBreakCheckEndsCleanly) {
  const auto start = std::chrono::steady_clock::now();
  const SweepStore store;
  const SweepRunResult clean = RunSwept(store.FreshCopy("clean"), {});
  ASSERT_EQ(clean.exit_code, 0) << clean.output;
  ASSERT_GT(clean.break_checks, 0);

  int runs = 0;
  int breaks = 0;
  int ignored_after_script = 0;
  int split = 0;
  for (int k = 1; k <= clean.break_checks; ++k) {
    if (k % kShards != GetParam()) continue;
    const std::string dir = store.FreshCopy("run");
    SweepRunPlan plan;
    plan.break_at = k;
    const SweepRunResult result = RunSwept(dir, plan);
    const TreeFiles after = ReadTree(dir);
    std::vector<std::string> problems = SideFileProblems(store.model, after);
    if (!problems.empty()) ++split;
    for (const std::string& lost : LostData(store.model, after)) problems.push_back(lost);
    std::string why;
    const std::optional<StoreStage> stage = StageOf(store.model, after, &why);
    const bool shown = result.output.find("*Break*") != std::string::npos;
    ++runs;
    if (!result.break_raised) problems.push_back("the break check was never reached");
    EXPECT_EQ(result.exit_code, 0) << "break at check " << k << "\n" << result.output;
    if (result.break_after_script_started) {
      ++ignored_after_script;
      if (shown) problems.push_back("a break after the script started ended the run");
      if (stage != StoreStage::kFinished) problems.push_back("not finished: " + why);
    } else {
      ++breaks;
      if (!shown) problems.push_back("no *Break* shown");
      if (stage != StoreStage::kUnchanged) problems.push_back("store changed: " + why);
      if (HasFatalReport(result.output)) problems.push_back("a fatal report after a break");
    }
    CheckNextRunFinishes(store.model, dir, problems);
    EXPECT_TRUE(problems.empty()) << "break at check " << k << ": "
                                  << ::testing::PrintToString(problems);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "break sweep shard %d/%d: %d checks per run; %d runs: %d break ends, %d after the script "
      "started (run ended normally); %d split a record or line; %.1f s\n",
      GetParam(), kShards, clean.break_checks, runs, breaks, ignored_after_script, split, seconds);
  EXPECT_EQ(split, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, BreakSweep, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dorozov::testing
