// The floor program must leave a store exactly as dorozov does, or the
// benchmark would compare two different jobs: both when it opens each data
// file and when it reads each area's listing once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/store_builder.h"

#ifndef DOROZOV_FLOOR_BINARY
// A build that defines the macro chooses the program to run; without it this bare name is used.
#define DOROZOV_FLOOR_BINARY "dorozov-floor"
#endif

namespace dorozov::testing {
namespace {

struct FloorCase {
  const char* name;
  GeneratedStore shares;
};

// A std::map iterates in key order, so two of these lists are equal exactly when both trees hold
// the same paths.
std::vector<std::string> Names(const std::map<std::string, std::string>& tree) {
  std::vector<std::string> names;
  for (const auto& entry : tree) names.push_back(entry.first);
  return names;
}

std::vector<FloorCase> Cases() {
  return {
      {"benchmark shares", {.entries = 400, .seed = 7}},
      {"mostly dropped", {.entries = 90, .dead = 0.4, .missing = 0.4, .renumbered = 1.0}},
      {"nothing renumbered", {.entries = 30, .dead = 0.0, .missing = 0.0, .renumbered = 0.0}},
      {"four-digit numbers", {.entries = 1200, .dead = 0.2, .missing = 0.1, .seed = 3}},
  };
}

TEST(FloorTest, LeavesTheSameStoreAsDorozov) {
  for (const bool by_listing : {false, true})
    for (const FloorCase& c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + (by_listing ? ", by listing" : ""));
      const StoreSpec store = GenerateStore(c.shares);
      TempDir by_dorozov;
      TempDir by_floor;
      BuildStore(by_dorozov.path(), store);
      BuildStore(by_floor.path(), store);
      const auto before = SnapshotTree(by_floor.path());

      ProgramResult dorozov = RunHeadless({.directory = by_dorozov.path(), .input = "Y\n"});
      ASSERT_EQ(dorozov.exit_code, 0) << dorozov.output << dorozov.errors;
      std::vector<std::string> arguments;
      if (by_listing) arguments.push_back("--listing");
      // No STORE_DIR is passed, so the floor program works on ".", and it gets no input because it
      // reads none.
      ProgramResult floor = RunHeadless(
          {.program = DOROZOV_FLOOR_BINARY, .directory = by_floor.path(), .arguments = arguments});
      ASSERT_EQ(floor.exit_code, 0) << floor.errors;
      EXPECT_TRUE(floor.output.empty());

      const auto after = SnapshotTree(by_floor.path());
      const auto expected = SnapshotTree(by_dorozov.path());
      // A missing or extra file fails here; the loop below compares bytes only for paths found in
      // both trees.
      EXPECT_EQ(Names(after), Names(expected));
      for (const auto& [name, bytes] : after) {
        auto other = expected.find(name);
        if (other != expected.end()) {
          // Comparing inside EXPECT_TRUE keeps the file contents out of the failure message.
          EXPECT_TRUE(bytes == other->second) << name << " differs";
        }
      }
      // Two programs that both did nothing would also agree, so a case with a renumbered share
      // must show a changed store. A share of zero is exempt, since such a store may need no
      // change.
      if (c.shares.renumbered > 0) {
        EXPECT_NE(after, before);
      }
    }
}

}  // namespace
}  // namespace dorozov::testing
