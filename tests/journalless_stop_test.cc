// Sorts stopped by a program that keeps no journal: the master script, the
// data files partly or wholly renamed, FILES.TMP beside FILES.DAT or alone.
// The next run finishes each of them as one uninterrupted run would have,
// refuses traces that disagree, and a quiet end changes nothing. A stopped
// store copied elsewhere, with its journal or without, is finished there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

constexpr std::string_view kWithoutJournal = "(left without a journal)";

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A store, what an uninterrupted run leaves of it, and the state a stop in
// the completion leaves just before the master script runs: FILES.TMP
// complete, the area scripts joined into RENALL.BAT. That state is taken
// from the real program, killed by its interpreter, its journal removed.
struct StoppedStore {
  TempDir tools;
  TempDir pristine;
  TempDir before_script;
  Tree finished;
  std::vector<std::string> master;  // RENALL.BAT's lines

  explicit StoppedStore(int entries) {
    BuildStore(pristine.path(), GenerateStore({.entries = entries, .seed = 7}));
    TempDir reference;
    fs::copy(pristine.path(), reference.path(), fs::copy_options::recursive);
    EXPECT_EQ(RunInStore(reference.path(), "Y").exit_code, 0);
    finished = SnapshotTree(reference.path());

    fs::copy(pristine.path(), before_script.path(), fs::copy_options::recursive);
    const std::string comspec =
        RecordingInterpreter(tools.path(), before_script / "SYS", "kill -9 $PPID");
    RunInStore(before_script.path(), "Y", {comspec});
    fs::remove(before_script / "SYS/RENUMBER.RUN");
    master = SplitCrLf(ReadFileBytes(before_script / "SYS/RENALL.BAT"));
  }
};

// Carries out `count` lines of the master script in `root` by the built-in
// interpreter's rules for these lines: a drive line, CD, DEL of a name that
// may be missing, REN that never replaces a file.
void CarryOut(const std::string& root, const std::vector<std::string>& master, std::size_t count) {
  fs::path current;
  for (std::size_t i = 1; i < count && i < master.size(); ++i) {
    const std::string& line = master[i];
    if (line.starts_with("CD ")) {
      current = HostDirFor(root, line.substr(3));
    } else if (line.starts_with("DEL ")) {
      fs::remove(current / line.substr(4));
    } else if (line.starts_with("REN ")) {
      std::istringstream words(line.substr(4));
      std::string from, to;
      words >> from >> to;
      if (fs::exists(current / from) && !fs::exists(current / to))
        fs::rename(current / from, current / to);
    }
  }
}

// The area scripts as the pass left them, taken back out of the master
// script: a stop before the completion joined them.
void SplitBackIntoAreaScripts(const std::string& root, const std::vector<std::string>& master,
                              int joined_areas, std::size_t joined_lines) {
  std::vector<std::vector<std::string>> areas;
  for (std::size_t i = 1; i < master.size(); ++i) {
    const std::string& line = master[i];
    // Each area begins with its drive line.
    if (!line.starts_with("DEL ") && !line.starts_with("REN ") && !line.starts_with("CD "))
      areas.emplace_back();
    areas.back().push_back(line);
  }
  ASSERT_EQ(areas.size(), 3u);
  std::vector<std::string> partial{master[0]};
  for (int area = 0; area < 3; ++area) {
    const std::string dir = HostDirFor(root, areas[area][1].substr(3));
    if (area < joined_areas) {
      partial.insert(partial.end(), areas[area].begin(), areas[area].end());
      continue;
    }
    WriteFileBytes(dir + "/REND.BAT", CrLfLines(areas[area]));
    if (area == joined_areas) {
      partial.insert(
          partial.end(), areas[area].begin(),
          areas[area].begin() + static_cast<long>(std::min(joined_lines, areas[area].size())));
    }
  }
  if (joined_areas < 0) {
    fs::remove(fs::path(root) / "SYS/RENALL.BAT");
  } else {
    WriteFileBytes(fs::path(root) / "SYS/RENALL.BAT", CrLfLines(partial));
  }
}

struct StopPoint {
  std::string name;
  std::function<void(const std::string&)> arrange;
  bool renamed;  // the next run finds renamed data files
};

// Every stop the original completion can leave: in the pass's wake, while
// it joins the scripts, after each line of the master script, and after
// each of its last three steps.
std::vector<StopPoint> StopPoints(const StoppedStore& store) {
  const std::vector<std::string>& master = store.master;
  std::vector<StopPoint> points;
  points.push_back({"area scripts only",
                    [&](const std::string& root) { SplitBackIntoAreaScripts(root, master, -1, 0); },
                    false});
  for (int area = 0; area < 3; ++area) {
    points.push_back(
        {"joining area " + std::to_string(area),
         [&, area](const std::string& root) { SplitBackIntoAreaScripts(root, master, area, 3); },
         false});
  }
  std::size_t first_rename = master.size();
  for (std::size_t i = 0; i < master.size(); ++i) {
    if (master[i].starts_with("REN ") && first_rename == master.size()) first_rename = i;
  }
  for (std::size_t count = 1; count <= master.size(); ++count) {
    points.push_back({"after line " + std::to_string(count),
                      [&, count](const std::string& root) { CarryOut(root, master, count); },
                      count > first_rename});
  }
  const auto script_done = [&master](const std::string& root) {
    CarryOut(root, master, master.size());
    fs::remove(fs::path(root) / "SYS/RENALL.BAT");
  };
  points.push_back({"master script deleted", script_done, true});
  points.push_back({"old index deleted",
                    [script_done](const std::string& root) {
                      script_done(root);
                      fs::remove(fs::path(root) / "SYS/FILES.DAT");
                    },
                    true});
  points.push_back({"old index created empty by a run",
                    [script_done](const std::string& root) {
                      script_done(root);
                      WriteFileBytes(fs::path(root) / "SYS/FILES.DAT", "");
                    },
                    true});
  return points;
}

TEST(JournallessStopTest, EveryStopIsFinishedAsOneUninterruptedRun) {
  const StoppedStore store(150);
  ASSERT_GT(store.master.size(), 20u);
  for (const StopPoint& point : StopPoints(store)) {
    SCOPED_TRACE(point.name);
    TempDir dir;
    fs::copy(store.before_script.path(), dir.path(), fs::copy_options::recursive);
    point.arrange(dir.path());
    const ProgramResult result = RunInStore(dir.path(), "Y");
    EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
    EXPECT_EQ(result.output.find(kWithoutJournal) != std::string::npos, point.renamed)
        << result.output;
    EXPECT_TRUE(SnapshotTree(dir.path()) == store.finished);
  }
}

// Every regular file's bytes and modification time, and every name.
std::map<std::string, std::pair<std::string, std::int64_t>> TreeWithTimes(const std::string& root) {
  std::map<std::string, std::pair<std::string, std::int64_t>> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    const std::string name = fs::relative(entry.path(), root).string();
    tree[name] = {entry.is_regular_file() ? ReadFileBytes(entry.path()) : std::string(),
                  info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
  }
  return tree;
}

TEST(JournallessStopTest, QuietEndsBesideLeftoversChangeNothing) {
  const StoppedStore store(40);
  const std::vector<std::string>& master = store.master;
  const std::vector<StopPoint> points = {
      {"master script, nothing run", [](const std::string&) {}, false},
      {"master script half run",
       [&](const std::string& root) { CarryOut(root, master, master.size() / 2); }, true},
      {"journal draft beside the area scripts",
       [&](const std::string& root) {
         SplitBackIntoAreaScripts(root, master, -1, 0);
         WriteFileBytes(fs::path(root) / "SYS/RENUMBER.TMP", "DOROZOV COMPLETION JOURNAL 1\r\n");
       },
       false},
      {"an empty FILES.TMP beside an index of one entry",
       [](const std::string& root) {
         fs::remove(fs::path(root) / "SYS/RENALL.BAT");
         WriteFileBytes(fs::path(root) / "SYS/FILES.TMP", "");
         fs::resize_file(fs::path(root) / "SYS/FILES.DAT", 512);
       },
       false},
      {"index alone",
       [&](const std::string& root) {
         CarryOut(root, master, master.size());
         fs::remove(fs::path(root) / "SYS/RENALL.BAT");
         fs::remove(fs::path(root) / "SYS/FILES.DAT");
       },
       true},
  };
  for (const StopPoint& point : points) {
    for (const std::string answer : {"N", ""}) {
      SCOPED_TRACE(point.name + ", answer '" + answer + "'");
      TempDir dir;
      fs::copy(store.before_script.path(), dir.path(), fs::copy_options::recursive);
      point.arrange(dir.path());
      const auto before = TreeWithTimes(dir.path());
      const ProgramResult result = RunInStore(dir.path(), answer);
      EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
      EXPECT_TRUE(TreeWithTimes(dir.path()) == before);
    }
  }
}

TEST(JournallessStopTest, TracesThatDisagreeAreRefusedAndChangeNothing) {
  const StoppedStore store(40);
  const std::vector<std::string>& master = store.master;
  std::size_t rename_line = 0;
  for (std::size_t i = 0; i < master.size(); ++i) {
    if (master[i].starts_with("REN ")) rename_line = i;
  }
  ASSERT_GT(rename_line, 0u);
  const std::vector<StopPoint> cases = {
      {"a master script that is none",
       [](const std::string& root) {
         WriteFileBytes(fs::path(root) / "SYS/RENALL.BAT", "@ECHO ON\r\nDEL *.KPX\r\n");
       },
       false},
      {"a master script that disagrees with FILES.TMP",
       [&](const std::string& root) {
         std::vector<std::string> changed = master;
         changed[rename_line] += "X";
         WriteFileBytes(fs::path(root) / "SYS/RENALL.BAT", CrLfLines(changed));
         CarryOut(root, master, master.size() / 2);
       },
       false},
      {"FILES.TMP that is not FILES.DAT's records",
       [&](const std::string& root) {
         std::string bytes = ReadFileBytes(fs::path(root) / "SYS/FILES.TMP");
         bytes[256 * 3 + 10] ^= 0x20;
         WriteFileBytes(fs::path(root) / "SYS/FILES.TMP", bytes);
         CarryOut(root, master, master.size());
         fs::remove(fs::path(root) / "SYS/RENALL.BAT");
       },
       false},
      {"a renamed file lost under both names",
       [&](const std::string& root) {
         CarryOut(root, master, master.size());
         std::istringstream words(master[rename_line].substr(4));
         std::string from, to;
         words >> from >> to;
         fs::path current;
         for (std::size_t i = rename_line; i-- > 0;) {
           if (master[i].starts_with("CD ")) {
             current = HostDirFor(root, master[i].substr(3));
             break;
           }
         }
         fs::remove(current / to);
       },
       false},
  };
  for (const StopPoint& point : cases) {
    SCOPED_TRACE(point.name);
    TempDir dir;
    fs::copy(store.before_script.path(), dir.path(), fs::copy_options::recursive);
    point.arrange(dir.path());
    const auto before = TreeWithTimes(dir.path());
    const ProgramResult result = RunInStore(dir.path(), "Y");
    EXPECT_EQ(result.exit_code, 255) << result.output << result.errors;
    EXPECT_NE(result.output.find("Unfinished run"), std::string::npos) << result.output;
    EXPECT_TRUE(TreeWithTimes(dir.path()) == before);
  }
}

// A store stopped halfway through its master script, copied by `cp -a`
// (new inodes, the same sizes and times) into a directory on the same file
// system and into a tmpfs: the copy is finished where it now is.
TEST(JournallessStopTest, AStoppedStoreCopiedElsewhereIsFinishedThere) {
  const StoppedStore store(60);
  const std::vector<std::string>& master = store.master;
  for (const bool with_journal : {true, false}) {
    TempDir stopped;
    const std::string source = stopped / "store";
    ASSERT_EQ(std::system(("cp -a '" + store.pristine.path() + "' '" + source + "'").c_str()), 0);
    // The real program stopped before its master script ran, its journal
    // in place; then half the script's lines carried out.
    TempDir tools;
    RunInStore(source, "Y", {RecordingInterpreter(tools.path(), source + "/SYS", "kill -9 $PPID")});
    ASSERT_TRUE(fs::exists(source + "/SYS/RENUMBER.RUN"));
    if (!with_journal) fs::remove(source + "/SYS/RENUMBER.RUN");
    CarryOut(source, master, master.size() / 2);
    char shm_template[] = "/dev/shm/dorozov-copy.XXXXXX";
    ASSERT_NE(::mkdtemp(shm_template), nullptr);
    TempDir elsewhere;
    for (const std::string& place : {elsewhere.path(), std::string(shm_template)}) {
      SCOPED_TRACE(place + (with_journal ? ", with its journal" : ", without a journal"));
      const std::string copy = place + "/store";
      ASSERT_EQ(std::system(("cp -a '" + source + "' '" + copy + "'").c_str()), 0);
      const ProgramResult result = RunInStore(copy, "Y");
      EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
      EXPECT_NE(result.output.find("An unfinished sort was found"), std::string::npos);
      EXPECT_TRUE(SnapshotTree(copy) == store.finished);
    }
    fs::remove_all(shm_template);
  }
}

}  // namespace
}  // namespace dorozov::testing
