// The check against a real sort of a copy of the same random store: the
// files the sort removes, besides the data files of the entries it drops,
// are exactly the ones the check says a sort deletes, and the entries it
// drops are exactly the dead and missing ones the check names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "check/tree_state.h"
#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

// A store of `count` entries with numbers rising by random steps, random
// areas (now and then one without a directory), dead and missing entries,
// and data files that no entry names scattered over the areas, some of
// them at numbers the kept entries take. Every file's bytes are its own.
StoreSpec RandomStore(std::uint32_t seed, int count, std::vector<std::string>& orphans) {
  std::mt19937 random(seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
  StoreSpec store;
  store.seed = seed;
  std::set<std::pair<int, int>> named;  // area, number
  int number = 0;
  for (int i = 0; i < count; ++i) {
    number += 1 + (chance(0.3) ? static_cast<int>(random() % 4) : 0);
    EntrySpec entry;
    entry.entry_number = std::to_string(number);
    const int area = chance(0.05) ? 5 : static_cast<int>(random() % 3);
    entry.area = " " + std::to_string(area);
    if (chance(0.2)) entry.status = "0";
    entry.has_data = area < 3 && !chance(0.15);
    entry.content = "entry " + std::to_string(number) + "\r\n";
    named.insert({area, number});
    store.entries.push_back(entry);
  }
  for (int k = 0; k < count / 4; ++k) {
    const int area = static_cast<int>(random() % 3);
    const int at = 1 + static_cast<int>(random() % static_cast<unsigned>(number + 3));
    if (!named.insert({area, at}).second) continue;
    orphans.push_back("AREA" + std::to_string(area) + "/" + std::to_string(at) + ".KPX");
  }
  return store;
}

void AddOrphans(const std::string& root, const std::vector<std::string>& orphans) {
  for (const std::string& orphan : orphans) WriteFileBytes(root + "/" + orphan, "orphan " + orphan);
}

// The files below the area directories, by bytes: where each one is.
std::map<std::string, std::string> FilesByBytes(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const std::string area : {"AREA0", "AREA1", "AREA2"}) {
    for (const auto& [path, bytes] : SnapshotTree(root + "/" + area))
      files[bytes] = area + "/" + path;
  }
  return files;
}

// The records (2 on) of `old_index` that `new_index` keeps, matched by their
// carried fields in order.
std::set<unsigned> KeptRecords(const std::string& old_index, const std::string& new_index) {
  std::set<unsigned> kept;
  std::size_t next = 256;
  for (std::size_t at = 256; at + 256 <= old_index.size() && next + 256 <= new_index.size();
       at += 256) {
    if (old_index.compare(at + 4, 111, new_index, next + 4, 111) == 0) {
      kept.insert(static_cast<unsigned>(at / 256 + 1));
      next += 256;
    }
  }
  return kept;
}

TEST(CheckCrossTest, FindingsAgreeWithARealSortOfACopy) {
  std::size_t deletions = 0, drops = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::string> orphans;
    const StoreSpec store = RandomStore(seed, 30 + static_cast<int>(seed) * 7, orphans);
    TempDir checked, sorted, scratch;
    for (const TempDir* dir : {&checked, &sorted}) {
      BuildStore(dir->path(), store);
      AddOrphans(dir->path(), orphans);
    }
    const TreeState before = ReadTreeState(checked.path());
    const ProgramResult check = RunHeadless({.directory = checked.path(),
                                             .arguments = {"--check", "--verbose"},
                                             .environment = {"TMPDIR=" + scratch.path()}});
    EXPECT_EQ(TreeStateDifferences(before, ReadTreeState(checked.path())), "");
    ASSERT_EQ(check.exit_code & ~1, 0) << check.output;

    std::set<unsigned> dropped_by_check;
    std::set<std::string> deleted_by_check;
    const std::regex dropped(
        "^dorozov check: (note dead|warning missing-data|warning area-code): "
        "C:\\\\SYS\\\\FILES\\.DAT "
        "record (\\d+): (live |dead )?entry .*");
    const std::regex deleted(
        "^dorozov check: warning orphan-deleted: C:\\\\(AREA\\d)\\\\(.*): .*: "
        "a sort deletes it$");
    for (const std::string& line : OutputLines(check.output)) {
      std::smatch m;
      if (std::regex_match(line, m, dropped)) {
        if (m[1] != "warning area-code" || m[3] == "live ")
          dropped_by_check.insert(static_cast<unsigned>(std::stoul(m[2])));
      } else if (std::regex_match(line, m, deleted)) {
        deleted_by_check.insert(m[1].str() + "/" + m[2].str());
      }
    }

    const std::string old_index = ReadFileBytes(sorted / "SYS/FILES.DAT");
    const std::map<std::string, std::string> files_before = FilesByBytes(sorted.path());
    const ProgramResult sort = RunInStore(sorted.path(), "Y");
    ASSERT_EQ(sort.exit_code, 0) << sort.output << sort.errors;
    const std::set<unsigned> kept = KeptRecords(old_index, ReadFileBytes(sorted / "SYS/FILES.DAT"));
    std::set<unsigned> dropped_by_sort;
    std::set<std::string> files_of_dropped;
    for (unsigned r = 2; r <= store.entries.size() + 1; ++r) {
      if (kept.count(r) != 0) continue;
      dropped_by_sort.insert(r);
      files_of_dropped.insert(store.entries[r - 2].content);
    }
    EXPECT_EQ(dropped_by_check, dropped_by_sort);

    const std::map<std::string, std::string> files_after = FilesByBytes(sorted.path());
    std::set<std::string> removed;
    for (const auto& [bytes, path] : files_before) {
      if (files_after.count(bytes) == 0 && files_of_dropped.count(bytes) == 0) removed.insert(path);
    }
    EXPECT_EQ(deleted_by_check, removed);
    deletions += removed.size();
    drops += dropped_by_sort.size();
  }
  // The stores are random: both sides must have had something to agree on.
  EXPECT_GT(deletions, 5u);
  EXPECT_GT(drops, 20u);
}

}  // namespace
}  // namespace dorozov::testing
