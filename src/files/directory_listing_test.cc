#include "files/directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/host_names.h"
#include "host/posix_env.h"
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

// Every test runs both ways a listing can be kept: resting on the
// directory's times where the file system dates every change apart (as on
// this machine's ext4 and tmpfs), and confirming each name by a look, as on
// FAT volumes and network shares.
class DirectoryListingsTest : public testing::TestWithParam<bool> {
 protected:
  TestTempDir dir_;
  DirectoryListings listings_{ExactTimes()};

  std::optional<bool> ExactTimes() const {
    return GetParam() ? std::nullopt : std::optional<bool>(false);
  }

  // old.txt, looked up in capitals and then renamed on the host to new.txt.
  void RenameAfterLookUp() {
    WriteHostFile(dir_ / "old.txt", "x");
    EXPECT_EQ(Found("OLD.TXT"), "old.txt");
    ASSERT_EQ(::rename((dir_ / "old.txt").c_str(), (dir_ / "new.txt").c_str()), 0);
  }

  // Looks `name` up in a new look, as every call of the file services does.
  std::string Found(const std::string& name, const std::string& directory = {}) {
    listings_.NewLook();
    auto found = listings_.Find(directory.empty() ? dir_.path() : directory, name);
    return found ? found->host_name : "<none>";
  }

  // Whether this file system dates a directory's changes apart, as the
  // listing tells it by itself.
  static bool ExactHere(const std::string& dir) {
    DirectoryListings probe;
    probe.NewLook();
    probe.Find(dir, "PROBE");
    probe.NoteSyncing(dir);
    probe.NoteSynced(dir);
    return probe.UnchangedSinceSync(dir);
  }

  EntryStat StatOf(const std::string& path) {
    EntryStat info;
    EXPECT_EQ(PosixEnv::Instance().Stat(Env::kByPath, path, 0, info), 0) << path;
    return info;
  }
};

INSTANTIATE_TEST_SUITE_P(BothWays, DirectoryListingsTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "ByDirectoryTimes" : "ByLooks";
                         });

TEST_P(DirectoryListingsTest, FindsEveryCaseOfAName) {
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

// A small letter at any place in a name of any length, at either end of the
// alphabet, leaves the name to be found in capitals.
TEST_P(DirectoryListingsTest, FindsASmallLetterAtAnyPlaceOfAnyLength) {
  for (std::size_t length = 1; length <= 19; ++length) {
    const std::string directory = dir_ / std::to_string(length);
    MakeDir(directory);
    for (std::size_t at = 0; at < length; ++at) {
      std::string name(length, '0');
      name[at] = at % 2 == 0 ? 'a' : 'z';
      WriteHostFile(directory + "/" + name, "x");
    }
    for (std::size_t at = 0; at < length; ++at) {
      std::string name(length, '0');
      name[at] = at % 2 == 0 ? 'a' : 'z';
      SCOPED_TRACE(name);
      EXPECT_EQ(Found(AsciiUpperHost(name), directory), name);
    }
  }
}

TEST_P(DirectoryListingsTest, FollowsTheLayersOwnChanges) {
  RenameAfterLookUp();
  // Without the notes the listing would now trust its old content.
  AgeDirectory(dir_.path());
  listings_.NoteRemoved(dir_.path(), "old.txt");
  listings_.NoteAdded(dir_.path(), "new.txt", StatOf(dir_ / "new.txt"));
  EXPECT_EQ(Found("OLD.TXT"), "<none>");
  EXPECT_EQ(Found("NEW.TXT"), "new.txt");
}

// What the layer learns by its own stat moves with its rename, and the
// answer gives the file as it is.
TEST_P(DirectoryListingsTest, ASizeLearnedMovesWithTheLayersRename) {
  WriteHostFile(dir_ / "1.KPX", "one");
  EXPECT_EQ(Found("1.KPX"), "1.KPX");
  listings_.NoteLooked(dir_.path(), "1.KPX", StatOf(dir_ / "1.KPX"));
  listings_.NewLook();
  listings_.NoteChanging(dir_.path());
  ASSERT_EQ(::rename((dir_ / "1.KPX").c_str(), (dir_ / "2.KPX").c_str()), 0);
  listings_.NoteRenamed(dir_.path(), "1.KPX", dir_.path(), "2.KPX");
  listings_.NewLook();
  auto found = listings_.Find(dir_.path(), "2.kpx");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->host_name, "2.KPX");
  EXPECT_EQ(found->info.size, 3u);
  EXPECT_EQ(found->info.inode, StatOf(dir_ / "2.KPX").inode);
  EXPECT_TRUE(found->info.ordinary_file());
  EXPECT_EQ(Found("1.KPX"), "<none>");
}

// Through a reading again, what was learnt of a file stays with one of its
// names only: the other is looked at again, and shows the file's two links.
TEST_P(DirectoryListingsTest, WhatWasLearntOfAFileOfTwoNamesStaysWithOneOfThem) {
  WriteHostFile(dir_ / "1.KPX", "one");
  ASSERT_EQ(::link((dir_ / "1.KPX").c_str(), (dir_ / "2.KPX").c_str()), 0);
  EXPECT_EQ(Found("1.KPX"), "1.KPX");
  for (const char* name : {"1.KPX", "2.KPX"})
    listings_.NoteLooked(dir_.path(), name, StatOf(dir_ / name));
  DateDirectoryAhead(dir_.path());
  int remembered = 0;
  for (const char* name : {"1.KPX", "2.KPX"}) {
    listings_.NewLook();
    auto found = listings_.Find(dir_.path(), name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->info.size, 3u) << name;
    if (found->remembered) {
      ++remembered;
    } else {
      EXPECT_EQ(found->info.links, 2u) << name;
    }
  }
  EXPECT_EQ(remembered, GetParam() ? 1 : 0);
}

TEST_P(DirectoryListingsTest, ReadsAgainAfterChangesByOthers) {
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

TEST_P(DirectoryListingsTest, TellsChangesByOthersFromItsOwn) {
  RenameAfterLookUp();
  listings_.NoteRenamed(dir_.path(), "old.txt", dir_.path(), "new.txt");
  WriteHostFile(dir_ / "other.txt", "y");  // by another program, later
  DateDirectoryAhead(dir_.path());
  EXPECT_EQ(Found("OTHER.TXT"), "other.txt");
  EXPECT_EQ(Found("NEW.TXT"), "new.txt");
}

// No time passes between the layer's own change and another program's,
// nor between that and the next look: the next look still sees it, also
// for names as spelled (which a listing by the directory's times answers
// without looking at them). Many rounds, so that changes within one tick of
// the clock are among them.
TEST_P(DirectoryListingsTest, AChangeByOthersRightAfterTheLayersOwnShowsAtTheNextLook) {
  const std::string dir = dir_.path();
  EXPECT_EQ(Found("NONE.KPX"), "<none>");
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::string own = std::to_string(round) + ".OWN";
    const std::string theirs = std::to_string(round) + ".KPX";
    listings_.NewLook();
    listings_.NoteChanging(dir);
    WriteHostFile(dir + "/" + own, "x");
    listings_.NoteAdded(dir, own, StatOf(dir + "/" + own));
    WriteHostFile(dir + "/" + theirs, "by another program");
    ASSERT_EQ(Found(theirs), theirs);
    // and the other way round: another program removes a name the layer knows
    ASSERT_EQ(::unlink((dir + "/" + own).c_str()), 0);
    ASSERT_EQ(Found(own), "<none>");
  }
}

// Every kind of change another program can make right after a look shows
// at the next one, on each file system at hand: the working temporary
// directory, and tmpfs, where a removal or a new link can leave the
// directory's times as they were.
TEST(DirectoryListingsOnFileSystemsTest, EveryKindOfChangeByOthersShowsAtTheNextLook) {
  std::vector<std::string> roots = {::testing::TempDir()};
  struct statfs shm;
  if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == 0x01021994) roots.push_back("/dev/shm/");
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    std::string pattern = root + "dorozov_listing_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    DirectoryListings listings;
    const auto found = [&](const std::string& name) {
      listings.NewLook();
      return listings.Find(dir, name).has_value();
    };
    WriteHostFile(dir + "/KEEP.KPX", "x");
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(found("KEEP.KPX"));
      ASSERT_EQ(::link((dir + "/KEEP.KPX").c_str(), (dir + "/LINK.KPX").c_str()), 0);
      ASSERT_TRUE(found("LINK.KPX"));
      ASSERT_EQ(::unlink((dir + "/LINK.KPX").c_str()), 0);
      ASSERT_FALSE(found("LINK.KPX"));
      WriteHostFile(dir + "/NEW.KPX", "y");
      ASSERT_TRUE(found("NEW.KPX"));
      ASSERT_EQ(::rename((dir + "/NEW.KPX").c_str(), (dir + "/KEEP.KPX").c_str()), 0);
      ASSERT_FALSE(found("NEW.KPX"));
    }
    std::filesystem::remove_all(dir);
  }
}

// Another program changes the directory, then the layer makes its own
// change in the same look: the times taken after it must not hide the other
// program's change from later looks.
TEST_P(DirectoryListingsTest, AChangeByOthersJustBeforeTheLayersOwnStillShows) {
  struct Case {
    std::string own_change;
    std::function<void(DirectoryListings&, const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"create",
       [this](DirectoryListings& listings, const std::string& dir) {
         listings.NoteChanging(dir);
         WriteHostFile(dir + "/own.txt", "x");
         listings.NoteAdded(dir, "own.txt", StatOf(dir + "/own.txt"));
       }},
      {"delete",
       [](DirectoryListings& listings, const std::string& dir) {
         listings.NoteChanging(dir);
         ASSERT_EQ(::unlink((dir + "/old.txt").c_str()), 0);
         listings.NoteRemoved(dir, "old.txt");
       }},
      {"rename",
       [](DirectoryListings& listings, const std::string& dir) {
         listings.NoteChanging(dir);
         ASSERT_EQ(::rename((dir + "/old.txt").c_str(), (dir + "/new.txt").c_str()), 0);
         listings.NoteRenamed(dir, "old.txt", dir, "new.txt");
       }},
  };
  for (const Case& c : cases) {
    const std::string dir = dir_ / c.own_change;
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    WriteHostFile(dir + "/old.txt", "x");
    AgeDirectory(dir);
    EXPECT_EQ(Found("NONE.TXT", dir), "<none>");
    WriteHostFile(dir + "/foo.txt", "by another program");
    listings_.NewLook();
    c.make(listings_, dir);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own_change);
    EXPECT_EQ(Found("FOO.TXT", dir_ / c.own_change), "foo.txt");
  }
}

// A sync has nothing to write once the directory is as it was synced; any
// change, the layer's or another program's, needs one again.
TEST_P(DirectoryListingsTest, KnowsADirectoryUnchangedSinceItsSync) {
  const std::string dir = dir_.path();
  EXPECT_EQ(Found("A.KPX"), "<none>");
  EXPECT_FALSE(listings_.UnchangedSinceSync(dir));
  listings_.NoteSyncing(dir);
  listings_.NoteSynced(dir);
  EXPECT_EQ(listings_.UnchangedSinceSync(dir), GetParam() && ExactHere(dir));
  WriteHostFile(dir + "/a.kpx", "by another program");
  EXPECT_FALSE(listings_.UnchangedSinceSync(dir));
  listings_.NoteSyncing(dir);
  // Another program's change during the sync is not taken as synced.
  WriteHostFile(dir + "/b.kpx", "by another program");
  listings_.NoteSynced(dir);
  EXPECT_FALSE(listings_.UnchangedSinceSync(dir));
  listings_.NoteSyncing(dir);
  listings_.NoteSynced(dir);
  EXPECT_EQ(listings_.UnchangedSinceSync(dir), GetParam() && ExactHere(dir));
}

// "データ" composed (as the program writes it) and decomposed (as macOS
// stores it), and in Shift-JIS bytes (as an old archive unpacks it).
const std::string kDataComposed = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";
const std::string kDataDecomposed = "\xE3\x83\x86\xE3\x82\x99\xE3\x83\xBC\xE3\x82\xBF";
const std::string kDataSjis = "\x83\x66\x81\x5B\x83\x5E";

// Names the host spells otherwise than the program are found by the
// characters they stand for, not by their bytes; ASCII case still does not
// matter, and nothing else about a character is folded.
TEST_P(DirectoryListingsTest, FindsOtherCompositionsAndShiftJisBytes) {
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
TEST_P(DirectoryListingsTest, FindAllGathersEverySpellingOfAName) {
  WriteHostFile(dir_ / kDataComposed, "1");
  WriteHostFile(dir_ / kDataDecomposed, "2");
  EXPECT_EQ(Found(kDataComposed + ".kpx"), "<none>");
  listings_.NoteChanging(dir_.path());
  WriteHostFile(dir_ / (kDataSjis + ".kpx"), "3");
  listings_.NoteAdded(dir_.path(), kDataSjis + ".kpx", StatOf(dir_ / (kDataSjis + ".kpx")));
  std::vector<std::string> names;
  listings_.NewLook();
  for (const FoundName& found : listings_.FindAll(dir_.path(), kDataComposed))
    names.push_back(found.host_name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kDataDecomposed, kDataComposed}));
  EXPECT_EQ(Found(kDataComposed + ".KPX"), kDataSjis + ".kpx");
  listings_.NewLook();
  listings_.NoteChanging(dir_.path());
  ::unlink((dir_ / kDataDecomposed).c_str());
  listings_.NoteRemoved(dir_.path(), kDataDecomposed);
  listings_.NewLook();
  EXPECT_EQ(listings_.FindAll(dir_.path(), kDataDecomposed).size(), 1u);
}

TEST_P(DirectoryListingsTest, NamesDifferingOnlyInCaseResolveTheSameWayEveryTime) {
  WriteHostFile(dir_ / "ab.txt", "1");
  WriteHostFile(dir_ / "Ab.txt", "2");
  WriteHostFile(dir_ / "aB.txt", "3");
  EXPECT_EQ(Found("AB.TXT"), "Ab.txt");
}

// Within one look, after the listing has been compared: a name it lists
// but never looked at, changed by another program meanwhile, is answered as
// a new look at the directory answers it; so is a name it holds unchanged,
// in any case. Each name is asked first in a directory of its own.
TEST_P(DirectoryListingsTest, NamesChangedByOthersWithinTheLookAreFoundAsTheyAre) {
  const std::vector<std::string> asked = {"2.KPX", "3.KPX", "4.KPX", "9.KPX", "5.KPX",
                                          "5.kpx", "6.KPX", "1.kpx", "7.KPX"};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const std::string& name = asked[i];
    SCOPED_TRACE(name);
    const std::string directory = dir_ / ("D" + std::to_string(i));
    MakeDir(directory);
    for (const char* file : {"1.KPX", "2.KPX", "3.KPX", "4.KPX", "5.kpx"})
      WriteHostFile(directory + "/" + file, "x");
    ASSERT_EQ(::symlink("nowhere", (directory + "/6.KPX").c_str()), 0);
    EXPECT_EQ(Found("1.KPX", directory), "1.KPX");
    // Others change the directory; the look goes on.
    ASSERT_EQ(::rename((directory + "/2.KPX").c_str(), (directory + "/2.kpx").c_str()), 0);
    ASSERT_EQ(::unlink((directory + "/3.KPX").c_str()), 0);
    ASSERT_EQ(::rename((directory + "/4.KPX").c_str(), (directory + "/9.KPX").c_str()), 0);
    const std::optional<FoundName> within = listings_.Find(directory, name);
    DirectoryListings fresh(ExactTimes());
    fresh.NewLook();
    const std::optional<FoundName> anew = fresh.Find(directory, name);
    // A name others added in the look is not yet seen where the listing
    // rests on the directory's times; any other answer is the new look's.
    if (name == "9.KPX" && GetParam()) {
      EXPECT_TRUE(anew.has_value());
      continue;
    }
    ASSERT_EQ(within.has_value(), anew.has_value());
    if (within) {
      EXPECT_EQ(within->host_name, anew->host_name);
      EXPECT_EQ(within->info.kind, anew->info.kind);
      EXPECT_EQ(within->info.inode, anew->info.inode);
    }
  }
}

// A name asked in other ASCII case, whose capitals the listing holds, after
// another program renamed that entry to the case asked within the look:
// the capitals found gone tell a change by others, and the name is found as
// a new look finds it, as where a listed name asked as spelled is gone.
TEST_P(DirectoryListingsTest, AnEntryRenamedToTheCaseAskedWithinTheLookIsFound) {
  for (const char* asked : {"2.kpx", "2.Kpx"}) {
    SCOPED_TRACE(asked);
    const std::string directory = dir_ / asked;
    MakeDir(directory);
    WriteHostFile(directory + "/1.KPX", "x");
    WriteHostFile(directory + "/2.KPX", "x");
    EXPECT_EQ(Found("1.KPX", directory), "1.KPX");
    ASSERT_EQ(::rename((directory + "/2.KPX").c_str(), (directory + "/" + asked).c_str()), 0);
    const std::optional<FoundName> found = listings_.Find(directory, asked);
    EXPECT_EQ(found ? found->host_name : "<none>", asked);
  }
}

TEST(HostNamesTest, UpperCasesOnlyAscii) {
  EXPECT_EQ(AsciiUpperHost("data\xE3\x83\x87.kpx"), "DATA\xE3\x83\x87.KPX");
  EXPECT_EQ(JoinHostPath("/", "x"), "/x");
  EXPECT_EQ(JoinHostPath("/a", "x"), "/a/x");
}

}  // namespace
}  // namespace dorozov
