#include "files/name_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_temp_dir.h"

namespace dorozov {
namespace {

void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// Dates the directory back, so that any later change of it shows.
void AgeDirectory(const std::string& path) {
  struct timespec times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Dates the directory ahead, as a change by others after every change so far.
void DateDirectoryAhead(const std::string& path) {
  struct timespec now;
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
  struct timespec times[2] = {{now.tv_sec + 10, 0}, {now.tv_sec + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class NameIndexTest : public testing::Test {
 protected:
  TestTempDir dir_;
  // Looks at the directory every time, so that every change shows at once.
  NameIndex index_{NameIndex::Clock::duration::zero()};

  // old.txt, looked up in capitals and then renamed on the host to new.txt.
  void RenameAfterLookUp() {
    WriteHostFile(dir_ / "old.txt", "x");
    EXPECT_EQ(Found("OLD.TXT"), "old.txt");
    ASSERT_EQ(::rename((dir_ / "old.txt").c_str(), (dir_ / "new.txt").c_str()), 0);
  }

  std::string Found(const std::string& name) {
    auto found = index_.Find(dir_.path(), name);
    return found ? found->host_name : "<none>";
  }
};

TEST_F(NameIndexTest, FindsEveryCaseOfAName) {
  for (const char* name : {"12.kpx", "13.KPX", "Mixed.Kpx", "dir"}) WriteHostFile(dir_ / name, "x");
  struct Case {
    std::string asked;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"12.kpx", "12.kpx"},       {"12.KPX", "12.kpx"}, {"12.Kpx", "12.kpx"},
      {"13.kpx", "13.KPX"},       {"13.KPX", "13.KPX"}, {"MIXED.KPX", "Mixed.Kpx"},
      {"mixed.kpx", "Mixed.Kpx"}, {"DIR", "dir"},       {"14.KPX", "<none>"},
      {"12.kp", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(Found(c.asked), c.found);
  }
}

TEST_F(NameIndexTest, ReadsTheDirectoryOnlyOnAMiss) {
  WriteHostFile(dir_ / "A.TXT", "x");
  WriteHostFile(dir_ / "b.txt", "x");
  EXPECT_EQ(Found("A.TXT"), "A.TXT");
  EXPECT_EQ(Found("a.txt"), "A.TXT");
  EXPECT_EQ(Found("b.txt"), "b.txt");
  EXPECT_FALSE(index_.HasIndex(dir_.path()));
  EXPECT_EQ(Found("B.TXT"), "b.txt");
  EXPECT_TRUE(index_.HasIndex(dir_.path()));
}

TEST_F(NameIndexTest, FollowsTheLayersOwnChanges) {
  RenameAfterLookUp();
  // Without the notes the index would now trust its old content.
  AgeDirectory(dir_.path());
  index_.NoteRemoved(dir_.path(), "old.txt");
  index_.NoteAdded(dir_.path(), "new.txt");
  EXPECT_EQ(Found("OLD.TXT"), "<none>");
  EXPECT_EQ(Found("NEW.TXT"), "new.txt");
}

TEST_F(NameIndexTest, ReadsAgainAfterChangesByOthers) {
  WriteHostFile(dir_ / "first.txt", "x");
  AgeDirectory(dir_.path());
  EXPECT_EQ(Found("SECOND.TXT"), "<none>");
  WriteHostFile(dir_ / "second.txt", "x");
  EXPECT_EQ(Found("SECOND.TXT"), "second.txt");

  AgeDirectory(dir_.path());
  EXPECT_EQ(Found("FIRST.TXT"), "first.txt");
  ASSERT_EQ(::unlink((dir_ / "first.txt").c_str()), 0);
  WriteHostFile(dir_ / "First.txt", "y");
  EXPECT_EQ(Found("FIRST.TXT"), "First.txt");
}

TEST_F(NameIndexTest, TellsChangesByOthersFromItsOwn) {
  RenameAfterLookUp();
  index_.NoteRenamed(dir_.path(), "old.txt", dir_.path(), "new.txt");
  WriteHostFile(dir_ / "other.txt", "y");  // by another program, later
  DateDirectoryAhead(dir_.path());
  EXPECT_EQ(Found("OTHER.TXT"), "other.txt");
  EXPECT_EQ(Found("NEW.TXT"), "new.txt");
}

// A directory found current is used without a look for the trust time; a
// change by others shows at the first look after it.
TEST_F(NameIndexTest, TrustsADirectoryOnlyForTheTrustTime) {
  NameIndex index(std::chrono::milliseconds(200));
  WriteHostFile(dir_ / "first.txt", "x");
  AgeDirectory(dir_.path());
  EXPECT_FALSE(index.IsTrusted(dir_.path()));
  EXPECT_FALSE(index.Find(dir_.path(), "SECOND.TXT"));
  EXPECT_TRUE(index.IsTrusted(dir_.path()));
  WriteHostFile(dir_ / "second.txt", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(index.IsTrusted(dir_.path()));
  auto found = index.Find(dir_.path(), "SECOND.TXT");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->host_name, "second.txt");
  EXPECT_TRUE(index.IsTrusted(dir_.path()));
}

// Within the trust time another program changes the directory, then the
// layer makes its own change: the time taken after it must not hide the
// other program's change from later looks.
TEST_F(NameIndexTest, AChangeByOthersJustBeforeTheLayersOwnStillShows) {
  struct Case {
    std::string own_change;
    std::function<void(NameIndex&, const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"create",
       [](NameIndex& index, const std::string& dir) {
         index.NoteChanging(dir);
         WriteHostFile(dir + "/own.txt", "x");
         index.NoteAdded(dir, "own.txt");
       }},
      {"delete",
       [](NameIndex& index, const std::string& dir) {
         index.NoteChanging(dir);
         ASSERT_EQ(::unlink((dir + "/old.txt").c_str()), 0);
         index.NoteRemoved(dir, "old.txt");
       }},
      {"rename",
       [](NameIndex& index, const std::string& dir) {
         index.NoteChanging(dir);
         ASSERT_EQ(::rename((dir + "/old.txt").c_str(), (dir + "/new.txt").c_str()), 0);
         index.NoteRenamed(dir, "old.txt", dir, "new.txt");
       }},
  };
  NameIndex index(std::chrono::milliseconds(200));
  for (const Case& c : cases) {
    const std::string dir = dir_ / c.own_change;
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    WriteHostFile(dir + "/old.txt", "x");
    AgeDirectory(dir);
    EXPECT_FALSE(index.Find(dir, "NONE.TXT"));
    WriteHostFile(dir + "/foo.txt", "by another program");
    c.make(index, dir);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own_change);
    auto found = index.Find(dir_ / c.own_change, "FOO.TXT");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->host_name, "foo.txt");
  }
}

// "データ" composed (as the program writes it) and decomposed (as macOS
// stores it), and in Shift-JIS bytes (as an old archive unpacks it).
const std::string kDataComposed = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";
const std::string kDataDecomposed = "\xE3\x83\x86\xE3\x82\x99\xE3\x83\xBC\xE3\x82\xBF";
const std::string kDataSjis = "\x83\x66\x81\x5B\x83\x5E";

// Names the host spells otherwise than the program are found by the
// characters they stand for, not by their bytes; ASCII case still does not
// matter, and nothing else about a character is folded.
TEST_F(NameIndexTest, FindsOtherCompositionsAndShiftJisBytes) {
  MakeDir(dir_ / kDataDecomposed);
  WriteHostFile(dir_ / "cafe\xCC\x81.txt", "x");    // e + combining acute
  WriteHostFile(dir_ / (kDataSjis + ".dat"), "x");  // not UTF-8
  WriteHostFile(dir_ / "\x83\x61.kpx", "x");        // "ヂ": second byte is 'a'
  WriteHostFile(dir_ / "\xFF\xFE.kpx", "x");        // neither UTF-8 nor Shift-JIS
  struct Case {
    std::string asked;
    std::string found;
  };
  const std::vector<Case> cases = {
      {kDataComposed, kDataDecomposed},
      {kDataDecomposed, kDataDecomposed},
      {"CAF\xC3\xA9.TXT", "cafe\xCC\x81.txt"},
      {"caf\xC3\xA9.txt", "cafe\xCC\x81.txt"},
      {"CAF\xC3\x89.TXT", "<none>"},  // capital E acute: not an ASCII letter
      {kDataComposed + ".DAT", kDataSjis + ".dat"},
      {kDataDecomposed + ".dat", kDataSjis + ".dat"},
      {"\xE3\x83\x82.KPX", "\x83\x61.kpx"},  // "ヂ"
      {"\xE3\x82\xA2.KPX", "<none>"},        // "ア", whose second byte is 'A'
      {"\xEF\xBF\xBD\xEF\xBF\xBD.kpx", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(Found(c.asked), c.found);
  }
}

// Every spelling of one name is found, and the layer's own new spellings
// are filed like the ones read from the directory.
TEST_F(NameIndexTest, FindAllGathersEverySpellingOfAName) {
  WriteHostFile(dir_ / kDataComposed, "1");
  WriteHostFile(dir_ / kDataDecomposed, "2");
  EXPECT_EQ(Found(kDataComposed + ".kpx"), "<none>");
  index_.NoteChanging(dir_.path());
  WriteHostFile(dir_ / (kDataSjis + ".kpx"), "3");
  index_.NoteAdded(dir_.path(), kDataSjis + ".kpx");
  std::vector<std::string> names;
  for (const FoundName& found : index_.FindAll(dir_.path(), kDataComposed))
    names.push_back(found.host_name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kDataDecomposed, kDataComposed}));
  EXPECT_EQ(Found(kDataComposed + ".KPX"), kDataSjis + ".kpx");
  index_.NoteChanging(dir_.path());
  ::unlink((dir_ / kDataDecomposed).c_str());
  index_.NoteRemoved(dir_.path(), kDataDecomposed);
  EXPECT_EQ(index_.FindAll(dir_.path(), kDataDecomposed).size(), 1u);
}

TEST_F(NameIndexTest, NamesDifferingOnlyInCaseResolveTheSameWayEveryTime) {
  WriteHostFile(dir_ / "ab.txt", "1");
  WriteHostFile(dir_ / "Ab.txt", "2");
  WriteHostFile(dir_ / "aB.txt", "3");
  EXPECT_EQ(Found("AB.TXT"), "Ab.txt");
}

TEST_F(NameIndexTest, UpperCasesOnlyAscii) {
  EXPECT_EQ(AsciiUpperHost("data\xE3\x83\x87.kpx"), "DATA\xE3\x83\x87.KPX");
  EXPECT_EQ(JoinHostPath("/", "x"), "/x");
  EXPECT_EQ(JoinHostPath("/a", "x"), "/a/x");
}

}  // namespace
}  // namespace dorozov
