// The look-ups that keep a compaction's time linear must give the answers of
// the general directory search: a name without wildcards finds exactly the
// files that a search of the whole directory would match, in every case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "files/dos_path.h"
#include "files/host_file_services.h"
#include "testing/error_code.h"
#include "testing/test_temp_dir.h"

namespace dorozov {
namespace {

std::vector<Text> Sorted(std::vector<Text> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A drive B whose root holds files that differ only in case, names with and
// without extensions or with a trailing dot, a directory and a link.
class PlainLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    for (const char* name : {"3.KPX", "3.kpx", "3.Kpx", "4.kpx", "5", "5.", "6.A", "6.A.", "x.bat",
                             "MIXED.Txt", "target"}) {
      WriteHostFile(root_ + "/" + name, name);
    }
    ASSERT_EQ(::mkdir((root_ + "/dir.kpx").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("target", (root_ + "/7.KPX").c_str()), 0);
  }

  // What the whole-directory search matches for `pattern`.
  std::vector<Text> Searched(HostFileServices& files, const Text& pattern) {
    std::vector<Text> matches;
    for (const Text& name : files.FindFiles("B:\\*.*")) {
      if (MatchesDosPattern(pattern, name)) matches.push_back(name);
    }
    return Sorted(matches);
  }

  void ExpectLookupsMatchSearch(HostFileServices& files) {
    for (const char* pattern : {"3.KPX", "3.kpx", "4.KPX", "4.kpx", "5", "5.", "6.A", "6.A.", "6",
                                "X.BAT", "mixed.txt", "DIR.KPX", "7.kpx", "8.KPX", "TARGET", "."}) {
      EXPECT_EQ(Sorted(files.FindFiles(Text("B:\\") + pattern)), Searched(files, pattern))
          << pattern;
    }
  }

  TestTempDir tmp_;
  std::string root_ = tmp_ / "b";
};

TEST_F(PlainLookupTest, PlainNamesFindWhatTheSearchMatches) {
  HostFileServices files(HostFileSettings{tmp_.path(), {{'B', root_}}, 'C'});
  ExpectLookupsMatchSearch(files);
  EXPECT_EQ(Sorted(files.FindFiles("B:\\3.kpx")), (std::vector<Text>{"3.KPX", "3.Kpx", "3.kpx"}));
  EXPECT_EQ(files.FindFiles("B:\\dir.kpx"), std::vector<Text>{});
}

TEST_F(PlainLookupTest, LookupsFollowTheLayersOwnChangesAndOutsideOnes) {
  HostFileServices files(HostFileSettings{tmp_.path(), {{'B', root_}}, 'C'});
  ExpectLookupsMatchSearch(files);
  files.Delete("B:\\3.kpx");
  files.Rename("B:\\4.kpx", "B:\\9.kPx");
  files.Open(1, "B:\\new.Kpx", OpenMode::kOutput);
  files.Close(1);
  WriteHostFile(root_ + "/8.kpx", "written by another program");
  ::unlink((root_ + "/3.Kpx").c_str());
  ExpectLookupsMatchSearch(files);
  for (const char* pattern : {"9.KPX", "NEW.KPX", "8.KPX", "3.KPX", "4.KPX"}) {
    EXPECT_EQ(Sorted(files.FindFiles(Text("B:\\") + pattern)), Searched(files, pattern)) << pattern;
  }
  EXPECT_EQ(files.FindFiles("B:\\3.KPX"), std::vector<Text>{"3.KPX"});
  EXPECT_EQ(files.FindFiles("B:\\8.KPX"), std::vector<Text>{"8.kpx"});
}

TEST_F(PlainLookupTest, InputOpensAsSpelledKeepTheChecksOfTheLookUp) {
  ASSERT_EQ(::mkfifo((root_ + "/PIPE.KPX").c_str(), 0644), 0);
  HostFileServices files(HostFileSettings{tmp_.path(), {{'B', root_}}, 'C'});
  struct Case {
    const char* path;
    int error;  // 0: opens
  };
  const Case cases[] = {
      {"B:\\4.kpx", 0},                        // as spelled
      {"B:\\4.KPX", 0},                        // another case
      {"B:\\PIPE.KPX", kPathFileAccessError},  // refused, not waited for
      {"B:\\DIR.KPX", kPathFileAccessError},
      {"B:\\8.KPX", kFileNotFound},
      {"B:\\NODIR\\1.KPX", kPathNotFound},
  };
  for (const Case& c : cases) {
    int error = 0;
    try {
      files.Open(2, c.path, OpenMode::kInput);
      char byte;
      EXPECT_EQ(files.Read(2, &byte, 1), 1u) << c.path;
      files.Close(2);
    } catch (const RunError& failure) {
      error = failure.code();
    }
    EXPECT_EQ(error, c.error) << c.path;
  }
  files.Open(2, "B:\\4.kpx", OpenMode::kInput);
  EXPECT_EQ(ErrorCodeOf([&] { files.Open(3, "B:\\4.KPX", OpenMode::kInput); }), kFileAlreadyOpen);
}

}  // namespace
}  // namespace dorozov
