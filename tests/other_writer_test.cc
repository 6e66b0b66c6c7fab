// Another program moves data files between the spellings N.KPX and N.kpx
// (by renames that never replace a file) while the built program sorts the
// store. DOS sees one name either way: no file the sort keeps may be lost, no
// directory may end with two files under one name as DOS sees it, and the
// store must end as a run without the other program leaves it, finished by
// the run itself or by the next one. Where some dropped files under names the
// script renames onto are read-only, the run must stop naming one, with every
// kept file still in its area, also when a later line deletes the name of a
// file whose rename failed and the other program has given that file another
// spelling; the next run, the files made writable again, finishes. On tmpfs
// and on the disk the tests run from.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

constexpr const char* kAreas[] = {"AREA0", "AREA1", "AREA2"};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

// Moves the data files of `store` below `root` between their two spellings,
// each in turn and over and over, until `stop` or for at most a bounded
// number of moves; a file in neither spelling is passed over. Each move is
// one rename that never replaces a file: a move by a new link and the
// removal of the old name would itself remove a file that the sort put
// under the old name between the two calls.
void MoveBetweenSpellings(const StoreSpec& store, const std::string& root,
                          const std::atomic<bool>& stop, std::uint32_t seed) {
  constexpr long kMostMoves = 2000000;
  std::vector<std::pair<std::string, std::string>> spellings;
  for (const EntrySpec& entry : store.entries) {
    const std::string directory = root + "/" + kAreas[std::stoi(entry.area)] + "/";
    const std::string number = std::to_string(std::stoi(entry.entry_number));
    spellings.emplace_back(directory + number + ".KPX", directory + number + ".kpx");
  }
  std::mt19937 random(seed);
  std::shuffle(spellings.begin(), spellings.end(), random);
  long moves = 0;
  while (!stop.load() && moves < kMostMoves) {
    for (const auto& [upper, lower] : spellings) {
      if (stop.load()) break;
      if (::renameat2(AT_FDCWD, upper.c_str(), AT_FDCWD, lower.c_str(), RENAME_NOREPLACE) != 0 &&
          ::renameat2(AT_FDCWD, lower.c_str(), AT_FDCWD, upper.c_str(), RENAME_NOREPLACE) != 0)
        continue;
      ++moves;
    }
  }
}

// The files of the areas, by their paths as DOS sees them; a name that DOS
// sees twice in one directory is added to `seen_twice`.
Tree AreaFilesAsDosSees(const std::string& root, std::vector<std::string>& seen_twice) {
  Tree files;
  for (const auto& [path, bytes] : SnapshotTree(root)) {
    if (!path.starts_with("AREA")) continue;
    if (!files.emplace(Upper(path), bytes).second) seen_twice.push_back(path);
  }
  return files;
}

// The data files of dropped entries that a later entry's new number names
// in the same area: the script deletes each of them just before it renames
// another entry's file onto its name. As "AREAn/N.KPX", at most `most`,
// spread over the store.
std::vector<std::string> DroppedFilesUnderNewNames(const StoreSpec& store, std::size_t most) {
  std::vector<const EntrySpec*> kept;
  for (const EntrySpec& entry : store.entries) {
    if (entry.status == "1" && entry.has_data) kept.push_back(&entry);
  }
  std::vector<std::string> found;
  for (std::size_t number = 1; number <= kept.size(); ++number) {
    const EntrySpec& under = store.entries[number - 1];
    if (under.status == "1" || !under.has_data || under.area != kept[number - 1]->area) continue;
    found.push_back(std::string(kAreas[std::stoi(under.area)]) + "/" + under.data_name);
  }
  std::vector<std::string> chosen;
  for (std::size_t i = 0; i < most && i < found.size(); ++i)
    chosen.push_back(found[i * found.size() / std::min(most, found.size())]);
  return chosen;
}

// The refusal names one of `files` ("AREAn/N.KPX", drive C).
bool NamesOneOf(const std::string& errors, const std::vector<std::string>& files) {
  for (std::string file : files) {
    std::replace(file.begin(), file.end(), '/', '\\');
    if (errors.find("Path/File access error (C:\\" + file + ")") != std::string::npos) return true;
  }
  return false;
}

// The host paths of the read-only files of the areas below `root`,
// whatever spelling they have now.
std::vector<std::string> ReadOnlyAreaFiles(const std::string& root) {
  std::vector<std::string> paths;
  for (const char* area : kAreas) {
    for (const std::string& name : Names(root + "/" + area)) {
      const std::string path = root + "/" + area + "/" + name;
      struct stat info;
      if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0)
        paths.push_back(path);
    }
  }
  return paths;
}

struct WriterCase {
  const char* label;
  // Dropped entries' files under names the script renames onto, made
  // read-only beforehand: a delete that clears a rename's new name fails,
  // the rename fails, and its file must stay where it is in whatever
  // spelling it is moved to, also when a later line deletes its name.
  std::size_t read_only_targets;
};

constexpr WriterCase kWriterCases[] = {
    {"files moved between spellings", 0},
    {"files moved between spellings, some rename targets read-only", 12},
};

void RunBesideAnotherWriter(const std::string& base) {
  GeneratedStore shares;
  shares.entries = 1500;
  shares.renumbered = 0.6;
  const StoreSpec store = GenerateStore(shares);

  const std::string clean = base + "/clean";
  fs::create_directory(clean);
  BuildStore(clean, store);
  const std::string old_index = ReadFileBytes(clean + "/SYS/FILES.DAT");
  ASSERT_EQ(RunInStore(clean, "Y").exit_code, 0);
  std::vector<std::string> none;
  const Tree expected = AreaFilesAsDosSees(clean, none);
  const std::string expected_index = ReadFileBytes(clean + "/SYS/FILES.DAT");

  constexpr int kRounds = 5;
  int finished_by_the_run = 0;
  for (const WriterCase& writer_case : kWriterCases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(writer_case.label) + ", round " + std::to_string(round));
      const std::string root = base + "/run";
      fs::create_directory(root);
      BuildStore(root, store);
      const std::vector<std::string> read_only =
          DroppedFilesUnderNewNames(store, writer_case.read_only_targets);
      ASSERT_EQ(read_only.size(), writer_case.read_only_targets);
      for (const std::string& file : read_only)
        ASSERT_EQ(::chmod((root + "/" + file).c_str(), 0444), 0);

      std::atomic<bool> stop = false;
      std::thread writer(MoveBetweenSpellings, std::cref(store), root, std::cref(stop),
                         static_cast<std::uint32_t>(round + 1));
      const ProgramResult first = RunInStore(root, "Y");
      stop = true;
      writer.join();

      std::vector<std::string> seen_twice;
      const Tree after_first = AreaFilesAsDosSees(root, seen_twice);
      EXPECT_TRUE(seen_twice.empty()) << seen_twice.size() << " names seen twice after the run, "
                                      << "first " << seen_twice.front();
      if (read_only.empty()) {
        // Ended normally, or stopped before its index was replaced.
        EXPECT_TRUE(first.exit_code == 0 || first.exit_code == 255) << first.exit_code << "\n"
                                                                    << first.output << first.errors;
        if (first.exit_code == 0) ++finished_by_the_run;
      } else {
        // A rename's new name that cannot be cleared stops the run before
        // the index goes, naming the file; every kept entry's data is still
        // in its area, under its old name or its new one.
        EXPECT_EQ(first.exit_code, 255) << first.output << first.errors;
        EXPECT_TRUE(NamesOneOf(first.errors, read_only)) << first.errors;
        EXPECT_EQ(ReadFileBytes(root + "/SYS/FILES.DAT"), old_index);
        std::map<std::string, std::set<std::string>> data_by_area;
        for (const auto& [path, bytes] : after_first) data_by_area[path.substr(0, 5)].insert(bytes);
        int missing = 0;
        for (const auto& [path, bytes] : expected)
          missing += data_by_area[path.substr(0, 5)].count(bytes) == 0;
        EXPECT_EQ(missing, 0) << "kept entries' data files gone after the refusal\n"
                              << first.output << first.errors;
        for (const std::string& path : ReadOnlyAreaFiles(root))
          ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      }
      if (first.exit_code != 0) {
        const ProgramResult second = RunInStore(root, "Y");
        EXPECT_EQ(second.exit_code, 0)
            << first.output << first.errors << second.output << second.errors;
      }

      seen_twice.clear();
      const Tree files = AreaFilesAsDosSees(root, seen_twice);
      EXPECT_TRUE(seen_twice.empty())
          << seen_twice.size() << " names seen twice, first " << seen_twice.front();
      int lost = 0;
      for (const auto& [path, bytes] : expected) {
        auto found = files.find(path);
        if (found == files.end() || found->second != bytes) ++lost;
      }
      EXPECT_EQ(lost, 0) << "data files lost or changed\n" << first.output << first.errors;
      EXPECT_EQ(files.size(), expected.size()) << "files left that the sort removes";
      EXPECT_TRUE(ReadFileBytes(root + "/SYS/FILES.DAT") == expected_index) << "another index";
      fs::remove_all(root);
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("rounds the run itself finished beside the moves: %d of %d\n", finished_by_the_run,
              kRounds);
}

TEST(OtherWriterTest, OnTmpfsNoDataIsLostAndNoNameIsTakenTwice) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  std::string pattern = "/dev/shm/dorozov-writer.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  RunBesideAnotherWriter(pattern);
  fs::remove_all(pattern);
}

TEST(OtherWriterTest, OnDiskNoDataIsLostAndNoNameIsTakenTwice) {
  TempDir dir;
  RunBesideAnotherWriter(dir.path());
}

}  // namespace
}  // namespace dorozov::testing
