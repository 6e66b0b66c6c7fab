#include "files/host_file_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/run_error.h"
#include "files/host_names.h"
#include "host/posix_env.h"
#include "testing/error_code.h"
#include "testing/fault_env.h"
#include "testing/test_temp_dir.h"

namespace dorozov {
namespace {

void MakeHostDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

void MakeReadOnly(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0444), 0); }

std::uint64_t HostSize(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// A host tree with a working directory (the root of every drive without a
// setting) and a separate root for drive B:
//   work/CONFIG.DAT
//   b/area0/12.kpx, b/area0/13.KPX, b/Sys/FILES.DAT, b/ro.txt (read-only),
//   b/file.txt, b/Dir/
class HostFileServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    MakeHostDir(work_);
    MakeHostDir(b_);
    MakeHostDir(b_ + "/area0");
    MakeHostDir(b_ + "/Sys");
    MakeHostDir(b_ + "/Dir");
    WriteHostFile(work_ + "/CONFIG.DAT", "config");
    WriteHostFile(b_ + "/area0/12.kpx", "twelve");
    WriteHostFile(b_ + "/area0/13.KPX", "thirteen");
    WriteHostFile(b_ + "/Sys/FILES.DAT", "index");
    WriteHostFile(b_ + "/ro.txt", "read only");
    WriteHostFile(b_ + "/file.txt", "file");
    MakeReadOnly(b_ + "/ro.txt");
  }

  HostFileServices& Files(std::map<char, std::string> roots = {}, char current = 'C',
                          std::shared_ptr<Env> host_env = nullptr) {
    if (roots.empty()) roots = {{'B', b_}};
    HostFileSettings settings{work_, roots, current};
    settings.exact_directory_times = exact_times_;
    settings.host_env = std::move(host_env);
    files_ = std::make_unique<HostFileServices>(settings);
    return *files_;
  }

  // Lowers the descriptor limit so that `count` descriptors are left free;
  // the limit before, for setrlimit to restore.
  static rlimit LeaveFreeDescriptors(int count) {
    rlimit saved;
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = ::dup(0);
    EXPECT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(lowest_free + count);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    return saved;
  }

  std::string ReadAll(HostFileServices& files, const Text& path) {
    files.Open(9, path, OpenMode::kInput);
    std::string content;
    char buffer[100];
    while (std::size_t n = files.Read(9, buffer, sizeof buffer)) content.append(buffer, n);
    files.Close(9);
    return content;
  }

  TestTempDir tmp_;
  std::string work_ = tmp_ / "work";
  std::string b_ = tmp_ / "b";
  std::unique_ptr<HostFileServices> files_;
  std::optional<bool> exact_times_;
};

TEST(HostFileSettingsTest, ReadsDriveRootsAndDefaultDrive) {
  struct Case {
    std::vector<std::string> environment;
    std::map<char, std::string> roots;
    char current;
  };
  const std::vector<Case> cases = {
      {{}, {}, 'C'},
      {{"DOROZOV_DRIVE_B=/data/b", "PATH=/bin"}, {{'B', "/data/b"}}, 'C'},
      {{"DOROZOV_DRIVE_A=/a", "DOROZOV_DRIVE_Z=z=z"}, {{'A', "/a"}, {'Z', "z=z"}}, 'C'},
      {{"DOROZOV_DRIVE_b=/x", "DOROZOV_DRIVE_BB=/x", "DOROZOV_DRIVE_=/x"}, {}, 'C'},
      {{"DOROZOV_DEFAULT_DRIVE=B"}, {}, 'B'},
      {{"DOROZOV_DEFAULT_DRIVE=d:"}, {}, 'D'},
      {{"DOROZOV_DEFAULT_DRIVE=1"}, {}, 'C'},
      {{"DOROZOV_DEFAULT_DRIVE=BX"}, {}, 'C'},
  };
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  for (const Case& c : cases) {
    HostFileSettings settings = HostFileSettings::FromEnvironment(c.environment);
    EXPECT_EQ(settings.drive_roots, c.roots);
    EXPECT_EQ(settings.current_drive, c.current);
    EXPECT_EQ(settings.working_directory, cwd);
  }
}

TEST_F(HostFileServicesTest, DrivesMapToTheirRootsOrTheWorkingDirectory) {
  MakeHostDir(work_ + "/sub");
  HostFileServices& files =
      Files({{'B', b_}, {'E', tmp_ / "missing"}, {'F', work_}, {'G', "sub"}, {'H', ""}});
  EXPECT_EQ(files.CurrentDrive(), 'C');
  EXPECT_EQ(files.HostPath("C:\\X.DAT"), work_ + "/X.DAT");
  EXPECT_EQ(files.HostPath("Q:\\CONFIG.DAT"), work_ + "/CONFIG.DAT");
  EXPECT_EQ(files.HostPath("B:\\SYS\\FILES.DAT"), b_ + "/Sys/FILES.DAT");
  EXPECT_EQ(files.HostPath("F:\\SUB"), work_ + "/sub");
  EXPECT_EQ(files.HostPath("G:\\X"), work_ + "/sub/X");  // relative to the working directory
  EXPECT_EQ(files.CurrentDirectory('B'), "\\");
  EXPECT_EQ(files.CurrentDirectory('C'), "\\");
  EXPECT_TRUE(files.Exists("CONFIG.DAT"));

  // A setting that names no directory makes the drive missing.
  EXPECT_EQ(ErrorCodeOf([&] { files.Open(1, "E:\\X", OpenMode::kOutput); }), kDeviceUnavailable);
  EXPECT_EQ(ErrorCodeOf([&] { files.SetCurrentDrive('E'); }), kDeviceUnavailable);
  EXPECT_EQ(ErrorCodeOf([&] { files.CurrentDirectory('E'); }), kDeviceUnavailable);
  EXPECT_EQ(ErrorCodeOf([&] { files.SetCurrentDrive('1'); }), kDeviceUnavailable);
  EXPECT_EQ(ErrorCodeOf([&] { files.HostPath("H:X"); }), kDeviceUnavailable);
  EXPECT_FALSE(HostExists(tmp_ / "missing"));
}

TEST_F(HostFileServicesTest, CurrentDirectoryStartsAtTheWorkingDirectoryInsideTheRoot) {
  MakeHostDir(work_ + "/sub");
  MakeHostDir(work_ + "/sub/deep");
  HostFileSettings settings{work_ + "/sub/deep", {{'B', b_}, {'D', work_}}, 'd'};
  HostFileServices files(settings);
  EXPECT_EQ(files.CurrentDrive(), 'D');
  EXPECT_EQ(files.CurrentDirectory('D'), "\\SUB\\DEEP");
  EXPECT_EQ(files.CurrentDirectory('C'), "\\");  // its root is the working directory
  EXPECT_EQ(files.CurrentDirectory('B'), "\\");  // the working directory lies elsewhere
  EXPECT_EQ(files.HostPath("..\\X"), work_ + "/sub/X");
  EXPECT_EQ(files.HostPath("B:X"), b_ + "/X");
}

// A drive given an Env of its own lies in that Env, at the root given: the
// calls on its files go there and nowhere else, it starts at its root even
// as the current drive (plain names are not taken from the host's working
// directory then), and a rename between it and a host drive is refused.
TEST_F(HostFileServicesTest, ADriveGivenItsOwnEnvLiesInItsRoot) {
  WriteHostFile(b_ + "/Dir/IN.TXT", "inside");
  auto own = std::make_shared<FaultEnv>(PosixEnv::Instance());
  HostFileSettings settings{work_, {{'B', b_}}, 'D'};
  settings.drive_envs['D'] = {own, b_ + "/Dir"};
  HostFileServices files(settings);
  EXPECT_EQ(files.CurrentDirectory('D'), "\\");
  std::uint64_t before = own->calls();
  EXPECT_TRUE(files.Exists("IN.TXT"));
  EXPECT_FALSE(files.Exists("CONFIG.DAT"));  // in the working directory, not on D:
  EXPECT_GT(own->calls(), before);
  before = own->calls();
  EXPECT_TRUE(files.Exists("B:\\file.txt"));
  EXPECT_TRUE(files.Exists("C:CONFIG.DAT"));
  EXPECT_EQ(own->calls(), before);
  EXPECT_EQ(ErrorCodeOf([&] { files.Rename("D:\\IN.TXT", "B:\\IN.TXT"); }), kRenameAcrossDisks);
  files.Rename("IN.TXT", "OUT.TXT");
  EXPECT_TRUE(HostExists(b_ + "/Dir/OUT.TXT"));
  EXPECT_GT(own->calls(), before);
}

TEST_F(HostFileServicesTest, PathsCompleteAgainstEachDrivesCurrentDirectory) {
  HostFileServices& files = Files();
  files.ChangeDirectory("B:\\SYS");
  EXPECT_EQ(files.CurrentDrive(), 'C');  // changing a directory keeps the drive
  EXPECT_EQ(files.CurrentDirectory('B'), "\\SYS");
  files.SetCurrentDrive('b');
  struct Case {
    Text path;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"B:FILES.TMP", b_ + "/Sys/FILES.TMP"},
      {"FILES.DAT", b_ + "/Sys/FILES.DAT"},
      {"\\AREA0\\12.KPX", b_ + "/area0/12.kpx"},
      {"B:\\AREA0\\12.KPX", b_ + "/area0/12.kpx"},
      {"b:/area0/13.kpx", b_ + "/area0/13.KPX"},
      {"..\\FILE.TXT", b_ + "/file.txt"},
      {"..\\..\\..\\FILE.TXT", b_ + "/file.txt"},
      {".\\.\\FILES.DAT", b_ + "/Sys/FILES.DAT"},
      {"..\\AREA0\\..\\SYS\\NEW.DAT", b_ + "/Sys/NEW.DAT"},
      {"C:CONFIG.DAT", work_ + "/CONFIG.DAT"},
      {"MISSING\\Deeper\\X", b_ + "/Sys/MISSING/Deeper/X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files.HostPath(c.path), c.host);
  }
  EXPECT_EQ(ReadAll(files, "B:FILES.DAT"), "index");

  files.ChangeDirectory("\\area0\\..\\Dir\\");
  EXPECT_EQ(files.CurrentDirectory('B'), "\\DIR");
  files.ChangeDirectory("B:\\");
  EXPECT_EQ(files.CurrentDirectory('B'), "\\");
  files.ChangeDirectory("..");
  EXPECT_EQ(files.CurrentDirectory('B'), "\\");
}

TEST_F(HostFileServicesTest, PlainNamesUseTheWorkingDirectoryUntilTheDosStateChanges) {
  // Drive C has its own root, so the working directory lies outside it.
  MakeHostDir(tmp_ / "c");
  WriteHostFile(tmp_ / "c/CONFIG.DAT", "drive c");
  {
    HostFileServices& files = Files({{'B', b_}, {'C', tmp_ / "c"}});
    EXPECT_EQ(files.CurrentDirectory('C'), "\\");
    EXPECT_EQ(ReadAll(files, "CONFIG.DAT"), "config");
    EXPECT_EQ(ReadAll(files, "\\CONFIG.DAT"), "drive c");
    EXPECT_EQ(ReadAll(files, "C:CONFIG.DAT"), "drive c");
    files.ChangeDirectory("B:\\SYS");  // another drive: no change for plain names
    EXPECT_EQ(ReadAll(files, "CONFIG.DAT"), "config");
    files.ChangeDirectory("C:\\");
    EXPECT_EQ(ReadAll(files, "CONFIG.DAT"), "drive c");
  }
  {
    HostFileServices& files = Files({{'B', b_}, {'C', tmp_ / "c"}});
    files.SetCurrentDrive('C');  // the same drive: nothing changes
    EXPECT_EQ(ReadAll(files, "CONFIG.DAT"), "config");
    files.SetCurrentDrive('B');
    EXPECT_EQ(files.HostPath("CONFIG.DAT"), b_ + "/CONFIG.DAT");
  }
}

TEST_F(HostFileServicesTest, NamesMatchWithoutRegardToCase) {
  HostFileServices& files = Files();
  EXPECT_EQ(ReadAll(files, "B:\\AREA0\\12.KPX"), "twelve");
  EXPECT_EQ(ReadAll(files, "B:\\Area0\\12.Kpx"), "twelve");
  EXPECT_EQ(ReadAll(files, "B:\\area0\\13.kpx"), "thirteen");
  EXPECT_EQ(ReadAll(files, "b:\\sys\\files.dat"), "index");
  files.ChangeDirectory("B:\\AREA0");
  EXPECT_EQ(files.CurrentDirectory('B'), "\\AREA0");

  // A created file keeps the name as written, and is found in any case.
  files.Open(1, "B:\\AREA0\\New.Kpx", OpenMode::kOutput);
  files.Write(1, "new");
  files.Close(1);
  EXPECT_EQ(ReadHostFile(b_ + "/area0/New.Kpx"), "new");
  EXPECT_EQ(ReadAll(files, "B:NEW.KPX"), "new");
  // Writing through another case replaces the same file, not a second one.
  files.Open(1, "B:\\AREA0\\NEW.KPX", OpenMode::kOutput);
  files.Write(1, "newer");
  files.Close(1);
  EXPECT_FALSE(HostExists(b_ + "/area0/NEW.KPX"));
  EXPECT_EQ(ReadHostFile(b_ + "/area0/New.Kpx"), "newer");

  files.Delete("B:new.kpx");
  EXPECT_FALSE(HostExists(b_ + "/area0/New.Kpx"));
  EXPECT_FALSE(files.Exists("B:NEW.KPX"));
  EXPECT_EQ(files.HostPath("B:\\AREA0\\NEW.KPX"), b_ + "/area0/NEW.KPX");
}

TEST_F(HostFileServicesTest, ShiftJisNamesAreUtf8OnTheHost) {
  HostFileServices& files = Files();
  const Text data =
      "\x83\x66\x81\x5B\x83\x5E";     // "data" in katakana, second byte of the last is '^'
  const Text so = "\x83\x5C";         // its second byte is a backslash
  MakeHostDir(b_ + "/\xE3\x82\xBD");  // so, in UTF-8
  files.Open(1, "B:\\" + so + "\\" + data + ".txt", OpenMode::kOutput);
  files.Close(1);
  EXPECT_TRUE(HostExists(b_ + "/\xE3\x82\xBD/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.txt"));
  EXPECT_EQ(files.FindFiles("B:\\" + so + "\\*.TXT"), std::vector<Text>{data + ".txt"});
  // A lead byte with a second byte that Shift-JIS does not define.
  EXPECT_EQ(ErrorCodeOf([&] { files.Open(1, "B:\\\x85\x40.TXT", OpenMode::kOutput); }),
            kBadFileName);
}

// Directories and files the host spells otherwise than the program (NFD,
// as macOS writes names, or Shift-JIS bytes, as an old archive unpacks
// them) are found on every path, and listed under their DOS names.
TEST_F(HostFileServicesTest, NamesSpelledOtherwiseOnTheHostAreFound) {
  const Text data = "\x83\x66\x81\x5B\x83\x5E";  // "data" in katakana
  const std::string decomposed = "\xE3\x83\x86\xE3\x82\x99\xE3\x83\xBC\xE3\x82\xBF";
  MakeHostDir(b_ + "/" + decomposed);
  WriteHostFile(b_ + "/" + decomposed + "/" + decomposed + ".kpx", "nfd");
  MakeHostDir(b_ + "/old");
  WriteHostFile(b_ + "/old/" + data + ".kpx", "sjis");
  HostFileServices& files = Files();
  EXPECT_EQ(ReadAll(files, "B:\\" + data + "\\" + data + ".KPX"), "nfd");
  EXPECT_EQ(ReadAll(files, "B:\\OLD\\" + data + ".KPX"), "sjis");
  EXPECT_TRUE(files.Exists("B:\\" + data + "\\" + data + ".kpx"));
  EXPECT_EQ(files.FindFiles("B:\\OLD\\*.KPX"), std::vector<Text>{data + ".kpx"});
  EXPECT_EQ(files.FindFiles("B:\\" + data + "\\*.*"), std::vector<Text>{data + ".kpx"});
  EXPECT_EQ(files.FindFiles("B:\\OLD\\" + data + ".KPX"), std::vector<Text>{data + ".kpx"});
  files.Rename("B:\\OLD\\" + data + ".KPX", "B:\\OLD\\1.KPX");
  EXPECT_EQ(ReadHostFile(b_ + "/old/1.KPX"), "sjis");
  files.ChangeDirectory("B:\\" + data);
  EXPECT_EQ(files.CurrentDirectory('B'), "\\" + data);
  files.Delete("B:" + data + ".KPX");
  EXPECT_FALSE(HostExists(b_ + "/" + decomposed + "/" + decomposed + ".kpx"));
}

// A record file that is a symbolic link would be replaced by a regular
// file, leaving the link's target with the old contents: every record mode
// refuses it before the file or its directory's lock is touched, also when
// the link points nowhere. Read as a sequential file, a link is followed.
TEST_F(HostFileServicesTest, RecordFilesRefuseSymbolicLinks) {
  WriteHostFile(tmp_ / "elsewhere.dat", "index elsewhere");
  ASSERT_EQ(::symlink((tmp_ / "elsewhere.dat").c_str(), (b_ + "/Sys/LINKED.DAT").c_str()), 0);
  ASSERT_EQ(::symlink((tmp_ / "nowhere.dat").c_str(), (b_ + "/Sys/DANGLING.DAT").c_str()), 0);
  HostFileServices& files = Files();
  for (const char* name : {"LINKED.DAT", "linked.dat", "DANGLING.DAT"}) {
    for (OpenMode mode :
         {OpenMode::kRecordRead, OpenMode::kRecordReadWrite, OpenMode::kRecordWrite}) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(static_cast<int>(mode)));
      const Text path = std::string("B:\\SYS\\") + name;
      try {
        files.Open(2, path, mode);
        ADD_FAILURE() << "opened";
      } catch (const RunError& error) {
        EXPECT_EQ(error.code(), kPathFileAccessError);
        EXPECT_EQ(error.message(), AsciiUpperSjis(name) + " is a symbolic link");
        EXPECT_EQ(error.path(), path);
      }
      EXPECT_FALSE(files.IsOpen(2));
    }
  }
  EXPECT_EQ(ReadHostFile(tmp_ / "elsewhere.dat"), "index elsewhere");
  EXPECT_FALSE(HostExists(tmp_ / "nowhere.dat"));
  const int fd = ::open((b_ + "/Sys").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the directory was locked";
  ::close(fd);
  EXPECT_EQ(ReadAll(files, "B:\\SYS\\LINKED.DAT"), "index elsewhere");
}

// A named pipe or a device opened for reading is refused at once, never
// waited for, and a name whose host path is longer than the system takes is
// refused as a bad name; either message names the file.
TEST_F(HostFileServicesTest, RefusalsForWhatStandsThereOrForLengthNameTheFile) {
  ASSERT_EQ(::mkfifo((b_ + "/Sys/RENUMBER.RUN").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/null", (b_ + "/Sys/NULL.DAT").c_str()), 0);
  // Directories below b/ until the host path passes PATH_MAX.
  const std::string long_name(200, 'D');
  Text deep = "B:";
  int fd = ::open(b_.c_str(), O_RDONLY | O_DIRECTORY);
  for (std::size_t length = b_.size(); length <= PATH_MAX; length += long_name.size() + 1) {
    ASSERT_EQ(::mkdirat(fd, long_name.c_str(), 0755), 0);
    const int next = ::openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    deep += "\\" + long_name;
  }
  const int file = ::openat(fd, "X.TXT", O_WRONLY | O_CREAT, 0644);
  ::close(file);
  ::close(fd);
  HostFileServices& files = Files();
  struct Case {
    Text path;
    OpenMode mode;
    int code;
    std::string message_start;
    std::string message_end;
  };
  const std::vector<Case> cases = {
      {"B:\\SYS\\RENUMBER.RUN", OpenMode::kInput, kPathFileAccessError, "B:\\SYS\\RENUMBER.RUN",
       " is a named pipe"},
      {"B:\\SYS\\renumber.run", OpenMode::kInput, kPathFileAccessError, "B:\\SYS\\renumber.run",
       " is a named pipe"},
      {"B:\\SYS\\RENUMBER.RUN", OpenMode::kRecordRead, kPathFileAccessError,
       "B:\\SYS\\RENUMBER.RUN", " is a named pipe"},
      {"B:\\SYS\\NULL.DAT", OpenMode::kInput, kPathFileAccessError, "B:\\SYS\\NULL.DAT",
       " is a device"},
      {deep + "\\X.TXT", OpenMode::kInput, kBadFileName, "Bad file name: B:\\...\\",
       "\\X.TXT (the host path is longer than the system allows)"},
      {deep + "\\NEW.TXT", OpenMode::kOutput, kBadFileName, "Bad file name: B:\\...\\",
       "\\NEW.TXT (the host path is longer than the system allows)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    try {
      files.Open(3, c.path, c.mode);
      ADD_FAILURE() << "opened";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), c.code);
      EXPECT_TRUE(error.message().starts_with(c.message_start)) << error.message();
      EXPECT_TRUE(error.message().ends_with(c.message_end)) << error.message();
      EXPECT_LT(error.message().size(), 400u);
      EXPECT_EQ(error.path(), c.path);
    }
    EXPECT_FALSE(files.IsOpen(3));
  }
}

TEST_F(HostFileServicesTest, FailuresRaiseTheirDosCodes) {
  HostFileServices& files = Files({{'B', b_}, {'E', tmp_ / "missing"}});
  files.Open(1, "B:\\AREA0\\12.KPX", OpenMode::kInput);
  struct Case {
    const char* what;
    std::function<void()> action;
    int code;
  };
  const std::string long_name(300, 'N');
  const std::vector<Case> cases = {
      {"missing file", [&] { files.Open(2, "B:\\AREA0\\99.KPX", OpenMode::kInput); },
       kFileNotFound},
      {"missing directory", [&] { files.Open(2, "B:\\AREA9\\1.KPX", OpenMode::kInput); },
       kPathNotFound},
      {"missing directory for output",
       [&] { files.Open(2, "B:\\AREA9\\1.KPX", OpenMode::kOutput); }, kPathNotFound},
      {"file as directory", [&] { files.Open(2, "B:\\FILE.TXT\\X", OpenMode::kRecordRead); },
       kPathNotFound},
      {"excluded character", [&] { files.Open(2, "B:\\A+B.TXT", OpenMode::kOutput); },
       kBadFileName},
      {"second colon", [&] { files.Open(2, "B:\\A:B.TXT", OpenMode::kOutput); }, kBadFileName},
      {"wildcard", [&] { files.Open(2, "B:\\AREA0\\*.KPX", OpenMode::kInput); }, kBadFileName},
      {"control character", [&] { files.Open(2, "B:\\A\x07", OpenMode::kOutput); }, kBadFileName},
      {"name too long", [&] { files.Open(2, "B:\\" + long_name, OpenMode::kOutput); },
       kBadFileName},
      {"empty path", [&] { files.Open(2, "", OpenMode::kInput); }, kBadFileName},
      {"missing drive", [&] { files.Open(2, "E:\\X", OpenMode::kInput); }, kDeviceUnavailable},
      {"directory as file", [&] { files.Open(2, "B:\\DIR", OpenMode::kInput); },
       kPathFileAccessError},
      {"root as file", [&] { files.Open(2, "B:\\", OpenMode::kRecordRead); }, kPathFileAccessError},
      {"read-only for output", [&] { files.Open(2, "B:\\RO.TXT", OpenMode::kOutput); },
       kPathFileAccessError},
      {"read-only for records", [&] { files.Open(2, "B:\\RO.TXT", OpenMode::kRecordReadWrite); },
       kPathFileAccessError},
      {"read-only for record writes", [&] { files.Open(2, "B:\\RO.TXT", OpenMode::kRecordWrite); },
       kPathFileAccessError},
      {"number in use", [&] { files.Open(1, "B:\\FILE.TXT", OpenMode::kInput); }, kFileAlreadyOpen},
      {"open file opened again",
       [&] { files.Open(2, "B:\\SYS\\..\\area0\\12.kpx", OpenMode::kOutput); }, kFileAlreadyOpen},
      {"open file deleted", [&] { files.Delete("B:\\AREA0\\12.KPX"); }, kFileAlreadyOpen},
      {"open file renamed", [&] { files.Rename("B:\\AREA0\\12.KPX", "B:\\AREA0\\1.KPX"); },
       kFileAlreadyOpen},
      {"delete missing", [&] { files.Delete("B:\\AREA0\\99.KPX"); }, kFileNotFound},
      {"delete in missing directory", [&] { files.Delete("B:\\AREA9\\1.KPX"); }, kPathNotFound},
      {"delete read-only", [&] { files.Delete("B:\\RO.TXT"); }, kPathFileAccessError},
      {"delete directory", [&] { files.Delete("B:\\DIR"); }, kPathFileAccessError},
      {"delete wildcard", [&] { files.Delete("B:\\AREA0\\*.KPX"); }, kBadFileName},
      {"rename onto existing", [&] { files.Rename("B:\\FILE.TXT", "B:\\RO.TXT"); },
       kFileAlreadyExists},
      {"rename onto other case", [&] { files.Rename("B:\\FILE.TXT", "B:\\File.Txt"); },
       kFileAlreadyExists},
      {"rename across drives", [&] { files.Rename("B:\\FILE.TXT", "C:\\FILE.TXT"); },
       kRenameAcrossDisks},
      {"rename to current drive", [&] { files.Rename("B:\\FILE.TXT", "FILE2.TXT"); },
       kRenameAcrossDisks},
      {"rename missing source", [&] { files.Rename("B:\\NONE.TXT", "B:\\N2.TXT"); }, kFileNotFound},
      {"rename into missing directory", [&] { files.Rename("B:\\FILE.TXT", "B:\\NODIR\\F.TXT"); },
       kPathNotFound},
      {"rename with wildcard", [&] { files.Rename("B:\\FILE.TXT", "B:\\F*.TXT"); }, kBadFileName},
      {"rename a directory", [&] { files.Rename("B:\\DIR", "B:\\DIR2"); }, kIllegalFunctionCall},
      {"change to missing directory", [&] { files.ChangeDirectory("B:\\NODIR"); }, kPathNotFound},
      {"change to a file", [&] { files.ChangeDirectory("B:\\FILE.TXT"); }, kPathNotFound},
      {"change on missing drive", [&] { files.ChangeDirectory("E:\\"); }, kDeviceUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorCodeOf(c.action), c.code);
  }
  // Nothing was created, emptied or moved by the refused operations.
  EXPECT_FALSE(files.IsOpen(2));
  EXPECT_EQ(ReadHostFile(b_ + "/area0/12.kpx"), "twelve");
  EXPECT_EQ(ReadHostFile(b_ + "/ro.txt"), "read only");
  EXPECT_EQ(ReadHostFile(b_ + "/file.txt"), "file");
  EXPECT_FALSE(HostExists(b_ + "/" + long_name));
  EXPECT_FALSE(HostExists(b_ + "/DIR2"));
  EXPECT_EQ(files.CurrentDirectory('B'), "\\");
}

// A path whose directory part could not be completed (a missing drive, a
// bad name) raises each time it is asked for, also right
// after a path of another directory was found: no directory found before
// stands in for it.
TEST_F(HostFileServicesTest, ADirectoryPartThatFailsFailsEveryTime) {
  HostFileServices& files = Files({{'B', b_}, {'E', tmp_ / "missing"}});
  struct Case {
    const char* what;
    Text path;
    int code;
  };
  const std::vector<Case> cases = {
      {"missing drive", "E:\\FILE.TXT", kDeviceUnavailable},
      {"excluded character", "B:\\A+B\\FILE.TXT", kBadFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(files.Exists("B:\\FILE.TXT"));
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(ErrorCodeOf([&] { files.Exists(c.path); }), c.code);
      EXPECT_EQ(ErrorCodeOf([&] { files.Open(2, c.path, OpenMode::kInput); }), c.code);
      EXPECT_FALSE(files.IsOpen(2));
    }
  }
}

// A delete of a name that FindFiles has just found uses what it found, but
// only while nothing has opened or moved a file since: the checks of Delete
// then apply to whatever file the name names at that time.
TEST_F(HostFileServicesTest, DeleteAfterFindFilesKeepsItsChecks) {
  struct Case {
    std::string what;
    std::function<void(HostFileServices&)> between;
    int code;          // 0: deleted
    std::string left;  // contents of b/AREA1/12.kpx afterwards, "" when gone
  };
  const std::vector<Case> cases = {
      {"nothing between", [](HostFileServices&) {}, 0, ""},
      {"opened between",
       [](HostFileServices& f) { f.Open(3, "B:\\AREA1\\12.KPX", OpenMode::kInput); },
       kFileAlreadyOpen, "twelve"},
      {"replaced by a read-only file between",
       [this](HostFileServices& f) {
         f.Rename("B:\\AREA1\\12.KPX", "B:\\AREA1\\5.KPX");
         WriteHostFile(b_ + "/AREA1/6.kpx", "locked");
         MakeReadOnly(b_ + "/AREA1/6.kpx");
         f.Rename("B:\\AREA1\\6.KPX", "B:\\AREA1\\12.kpx");
       },
       kPathFileAccessError, "locked"},
      {"removed between", [](HostFileServices& f) { f.Delete("B:\\AREA1\\12.KPX"); }, kFileNotFound,
       ""},
  };
  // Spelled on the host as in the paths, so that Delete names the file
  // exactly as FindFiles found it.
  MakeHostDir(b_ + "/AREA1");
  WriteHostFile(b_ + "/AREA1/13.KPX", "thirteen");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink((b_ + "/AREA1/5.KPX").c_str());
    ::unlink((b_ + "/AREA1/12.kpx").c_str());
    WriteHostFile(b_ + "/AREA1/12.kpx", "twelve");
    HostFileServices& files = Files();
    const std::vector<Text> names = files.FindFiles("B:\\AREA1\\12.kpx");
    ASSERT_EQ(names, (std::vector<Text>{"12.kpx"}));
    c.between(files);
    EXPECT_EQ(ErrorCodeOf([&] { files.Delete("B:\\AREA1\\" + names[0]); }), c.code);
    EXPECT_EQ(HostExists(b_ + "/AREA1/12.kpx") ? ReadHostFile(b_ + "/AREA1/12.kpx") : "", c.left);
    EXPECT_EQ(ReadHostFile(b_ + "/AREA1/13.KPX"), "thirteen");
    files.CloseAll();
  }
}

TEST_F(HostFileServicesTest, ReadOnlyFilesOpenForReadingAndMayBeRenamed) {
  HostFileServices& files = Files();
  files.Open(1, "B:\\RO.TXT", OpenMode::kRecordRead);
  char buffer[16];
  EXPECT_EQ(files.Read(1, buffer, sizeof buffer), 9u);
  files.Close(1);
  EXPECT_EQ(ReadAll(files, "B:\\RO.TXT"), "read only");
  files.Rename("B:\\RO.TXT", "B:\\RO2.TXT");
  EXPECT_EQ(ReadHostFile(b_ + "/RO2.TXT"), "read only");
  EXPECT_FALSE(HostExists(b_ + "/ro.txt"));
}

TEST_F(HostFileServicesTest, RenameMovesOneFileAndNeverReplaces) {
  HostFileServices& files = Files();
  files.SetCurrentDrive('B');
  files.ChangeDirectory("\\AREA0");
  files.Rename("12.KPX", "3.kpx");
  EXPECT_FALSE(HostExists(b_ + "/area0/12.kpx"));
  EXPECT_EQ(ReadHostFile(b_ + "/area0/3.kpx"), "twelve");
  EXPECT_TRUE(files.Exists("3.KPX"));
  EXPECT_FALSE(files.Exists("12.KPX"));

  // The target exists in another case: both files stay byte for byte.
  EXPECT_EQ(ErrorCodeOf([&] { files.Rename("3.KPX", "13.kpx"); }), kFileAlreadyExists);
  EXPECT_EQ(ReadHostFile(b_ + "/area0/3.kpx"), "twelve");
  EXPECT_EQ(ReadHostFile(b_ + "/area0/13.KPX"), "thirteen");

  files.Rename("B:\\AREA0\\3.KPX", "B:\\SYS\\MOVED.KPX");
  EXPECT_EQ(ReadHostFile(b_ + "/Sys/MOVED.KPX"), "twelve");
  // Names a file and its directory came from are free for new files.
  files.Open(1, "B:3.KPX", OpenMode::kRecordReadWrite);
  EXPECT_EQ(files.Length(1), 0u);
  files.Close(1);
}

// Names in a directory looked at before are answered from its listing; what
// others change there shows at the next call, with no time between, both
// where the listing rests on the directory's times and where every name is
// looked at (as on FAT volumes and network shares).
TEST_F(HostFileServicesTest, ChangesByOthersShowAtTheNextCall) {
  for (const bool by_times : {true, false}) {
    SCOPED_TRACE(by_times ? "by times" : "by looks");
    exact_times_ = by_times ? std::nullopt : std::optional<bool>(false);
    HostFileServices& files = Files();
    MakeHostDir(b_ + "/AREA1");
    WriteHostFile(b_ + "/AREA1/1.KPX", "one");
    EXPECT_EQ(files.FindFiles("B:\\AREA1\\5.KPX"), std::vector<Text>{});
    WriteHostFile(b_ + "/AREA1/5.kpx", "five");
    EXPECT_EQ(files.FindFiles("B:\\AREA1\\5.KPX"), std::vector<Text>{"5.kpx"});
    WriteHostFile(b_ + "/AREA1/6.kpx", "six");
    EXPECT_EQ(ErrorCodeOf([&] { files.Rename("B:\\AREA1\\1.KPX", "B:\\AREA1\\6.KPX"); }),
              kFileAlreadyExists);
    EXPECT_EQ(ReadHostFile(b_ + "/AREA1/6.kpx"), "six");
    WriteHostFile(b_ + "/AREA1/7.KPX", "seven");
    EXPECT_TRUE(files.Exists("B:\\AREA1\\7.KPX"));
    ASSERT_EQ(::unlink((b_ + "/AREA1/7.KPX").c_str()), 0);
    EXPECT_FALSE(files.Identify("B:\\AREA1\\7.KPX"));

    for (const char* name : {"1.KPX", "5.kpx", "6.kpx"}) ::unlink((b_ + "/AREA1/" + name).c_str());
    ASSERT_EQ(::rmdir((b_ + "/AREA1").c_str()), 0);
    EXPECT_EQ(ErrorCodeOf([&] { files.FindFiles("B:\\AREA1\\5.KPX"); }), kPathNotFound);
  }
}

// A batch rests on one look at each directory: a name others made before it
// is found in it, also where the directory's times may miss the change; a
// file others move to another spelling within it is still renamed, as the
// rename's own failure begins a new look; and what others change after it
// shows at the next call, though the batch took the directory's times after
// its own changes only at its end.
TEST_F(HostFileServicesTest, ABatchRestsOnOneLookAndOthersChangesShowAfterIt) {
  for (const bool by_times : {true, false}) {
    SCOPED_TRACE(by_times ? "by times" : "by looks");
    exact_times_ = by_times ? std::nullopt : std::optional<bool>(false);
    HostFileServices& files = Files();
    MakeHostDir(b_ + "/AREA1");
    for (const char* name : {"1.KPX", "3.KPX"}) WriteHostFile(b_ + "/AREA1/" + name, name);
    EXPECT_EQ(files.FindFiles("B:\\AREA1\\5.KPX"), std::vector<Text>{});
    WriteHostFile(b_ + "/AREA1/5.kpx", "five");

    files.BeginBatch();
    EXPECT_EQ(files.FindFiles("B:\\AREA1\\5.KPX"), std::vector<Text>{"5.kpx"});
    files.Rename("B:\\AREA1\\1.KPX", "B:\\AREA1\\2.KPX");
    EXPECT_TRUE(files.Exists("B:\\AREA1\\2.KPX"));
    EXPECT_FALSE(files.Exists("B:\\AREA1\\1.KPX"));
    // Remembered by the listing as it was, then moved: the rename looks again.
    ASSERT_TRUE(files.Identify("B:\\AREA1\\3.KPX"));
    ASSERT_EQ(::rename((b_ + "/AREA1/3.KPX").c_str(), (b_ + "/AREA1/3.kpx").c_str()), 0);
    files.Rename("B:\\AREA1\\3.KPX", "B:\\AREA1\\4.KPX");
    files.Delete("B:\\AREA1\\5.KPX");
    // A file the listing remembers, found by DEL's look and then moved to
    // another spelling, and one moved before it is looked for at all.
    WriteHostFile(b_ + "/AREA1/8.KPX", "eight");
    WriteHostFile(b_ + "/AREA1/9.KPX", "nine");
    files.EndBatch();
    files.BeginBatch();
    ASSERT_TRUE(files.Identify("B:\\AREA1\\8.KPX"));
    ASSERT_TRUE(files.Identify("B:\\AREA1\\9.KPX"));
    EXPECT_EQ(files.FindFiles("B:\\AREA1\\8.KPX"), std::vector<Text>{"8.KPX"});
    ASSERT_EQ(::rename((b_ + "/AREA1/8.KPX").c_str(), (b_ + "/AREA1/8.kpx").c_str()), 0);
    files.Delete("B:\\AREA1\\8.KPX");
    ASSERT_EQ(::rename((b_ + "/AREA1/9.KPX").c_str(), (b_ + "/AREA1/9.kpx").c_str()), 0);
    files.Delete("B:\\AREA1\\9.KPX");
    files.EndBatch();
    EXPECT_FALSE(HostExists(b_ + "/AREA1/8.kpx"));
    EXPECT_FALSE(HostExists(b_ + "/AREA1/9.kpx"));
    EXPECT_EQ(ReadHostFile(b_ + "/AREA1/2.KPX"), "1.KPX");
    EXPECT_EQ(ReadHostFile(b_ + "/AREA1/4.KPX"), "3.KPX");
    EXPECT_FALSE(HostExists(b_ + "/AREA1/5.kpx"));

    WriteHostFile(b_ + "/AREA1/7.kpx", "seven");
    EXPECT_TRUE(files.Exists("B:\\AREA1\\7.KPX"));
    ASSERT_EQ(::unlink((b_ + "/AREA1/2.KPX").c_str()), 0);
    EXPECT_FALSE(files.Exists("B:\\AREA1\\2.KPX"));

    for (const char* name : {"4.KPX", "7.kpx"}) ::unlink((b_ + "/AREA1/" + name).c_str());
    ASSERT_EQ(::rmdir((b_ + "/AREA1").c_str()), 0);
  }
}

// Another program moves files between the spellings N.KPX and N.kpx, by a
// new link and the removal of the old one, so that each always has a name:
// every look at one, whichever call makes it, finds it, on tmpfs (whose
// directory times may miss such a move) and on the disk the tests run from.
TEST(HostFileServicesMovesTest, FilesMovedBetweenSpellingsAreAlwaysFound) {
  constexpr int kFiles = 400;
  constexpr int kLooks = 4000;
  std::vector<std::string> roots = {testing::TempDir()};
  if (::access("/dev/shm", W_OK) == 0) roots.push_back("/dev/shm/");
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    std::string base = root + "dorozov_moves_XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const std::string area = base + "/AREA";
    MakeHostDir(area);
    for (int n = 1; n <= kFiles; ++n) WriteHostFile(area + "/" + std::to_string(n) + ".KPX", "x");
    std::atomic<bool> stop = false;
    std::thread mover([&] {
      while (!stop.load()) {
        for (int n = 1; n <= kFiles && !stop.load(); ++n) {
          const std::string upper = area + "/" + std::to_string(n) + ".KPX";
          const std::string lower = area + "/" + std::to_string(n) + ".kpx";
          if (::link(upper.c_str(), lower.c_str()) == 0) {
            ::unlink(upper.c_str());
          } else if (::link(lower.c_str(), upper.c_str()) == 0) {
            ::unlink(lower.c_str());
          }
        }
      }
    });
    HostFileServices files(HostFileSettings{base, {{'B', base}}, 'B'});
    int missed = 0;
    int failed = 0;
    for (int look = 0; look < kLooks; ++look) {
      const Text name = std::to_string(look % kFiles + 1) + ".KPX";
      const Text path = "B:\\AREA\\" + name;
      try {
        switch (look % 4) {
          case 0:
            if (files.OpenIfPresent(4, path)) {
              files.Close(4);
            } else {
              ++missed;
            }
            break;
          case 1:
            missed += !files.Exists(path);
            break;
          case 2:
            missed += !files.IdentifyIn("B:\\AREA", {name})[0].has_value();
            break;
          case 3:
            missed += files.FindFiles(path).empty();
            break;
        }
      } catch (const RunError& error) {
        ++failed;
        ADD_FAILURE() << path << ": " << error.what();
      }
    }
    stop = true;
    mover.join();
    EXPECT_EQ(missed, 0) << "of " << kLooks << " looks";
    EXPECT_EQ(failed, 0);
    std::filesystem::remove_all(base);
  }
}

// Another program creates foo.kpx just before one of the layer's own changes
// in the same directory: the next call that names FOO.KPX finds it.
TEST_F(HostFileServicesTest, AChangeByOthersBeforeAnOwnChangeIsNotLost) {
  struct Case {
    std::string dir;
    std::function<void(HostFileServices&, const Text&)> own_change;
  };
  const std::vector<Case> cases = {
      {"RENAMED",
       [](HostFileServices& f, const Text& dir) { f.Rename(dir + "A.KPX", dir + "B.KPX"); }},
      {"DELETED", [](HostFileServices& f, const Text& dir) { f.Delete(dir + "A.KPX"); }},
      {"CREATED",
       [](HostFileServices& f, const Text& dir) {
         f.Open(1, dir + "C.KPX", OpenMode::kOutput);
         f.Close(1);
       }},
  };
  for (const bool by_times : {true, false}) {
    exact_times_ = by_times ? std::nullopt : std::optional<bool>(false);
    HostFileServices& files = Files();
    const std::string way = by_times ? "T" : "L";
    for (const Case& c : cases) {
      MakeHostDir(b_ + "/" + way + c.dir);
      WriteHostFile(b_ + "/" + way + c.dir + "/A.KPX", "a");
      WriteHostFile(b_ + "/" + way + c.dir + "/X.KPX", "x");
      EXPECT_FALSE(files.Exists("B:\\" + way + c.dir + "\\NONE.KPX"));
      WriteHostFile(b_ + "/" + way + c.dir + "/foo.kpx", "by another program");
      c.own_change(files, "B:\\" + way + c.dir + "\\");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(way + c.dir);
      const Text dir = "B:\\" + way + c.dir + "\\";
      EXPECT_EQ(files.FindFiles(dir + "FOO.KPX"), std::vector<Text>{"foo.kpx"});
      EXPECT_EQ(ErrorCodeOf([&] { files.Rename(dir + "X.KPX", dir + "FOO.KPX"); }),
                kFileAlreadyExists);
      EXPECT_EQ(ReadHostFile(b_ + "/" + way + c.dir + "/foo.kpx"), "by another program");
      EXPECT_TRUE(HostExists(b_ + "/" + way + c.dir + "/X.KPX"));
    }
  }
}

// Whatever the listings hold, a change goes to the directory that its path
// names now: not to one moved away from under the path (or whose parent
// was), and a size is the file's own when the journal asks for it.
TEST_F(HostFileServicesTest, ActsOnWhatThePathsNameNow) {
  HostFileServices& files = Files();
  MakeHostDir(b_ + "/P");
  MakeHostDir(b_ + "/P/AREA0");
  WriteHostFile(b_ + "/P/AREA0/1.KPX", "one");
  WriteHostFile(b_ + "/P/AREA0/2.KPX", "two");
  EXPECT_TRUE(files.Exists("B:\\P\\AREA0\\1.KPX"));
  ASSERT_EQ(::rename((b_ + "/P").c_str(), (b_ + "/P_OLD").c_str()), 0);
  MakeHostDir(b_ + "/P");
  MakeHostDir(b_ + "/P/AREA0");
  WriteHostFile(b_ + "/P/AREA0/2.KPX", "new two");
  EXPECT_EQ(ErrorCodeOf([&] { files.Delete("B:\\P\\AREA0\\1.KPX"); }), kFileNotFound);
  files.Rename("B:\\P\\AREA0\\2.KPX", "B:\\P\\AREA0\\3.KPX");
  files.Open(1, "B:\\P\\AREA0\\NEW.TXT", OpenMode::kOutput);
  files.Close(1);
  EXPECT_EQ(ReadHostFile(b_ + "/P_OLD/AREA0/1.KPX"), "one");
  EXPECT_EQ(ReadHostFile(b_ + "/P_OLD/AREA0/2.KPX"), "two");
  EXPECT_EQ(ReadHostFile(b_ + "/P/AREA0/3.KPX"), "new two");
  EXPECT_TRUE(HostExists(b_ + "/P/AREA0/NEW.TXT"));

  // A directory opened for a read and then moved away.
  MakeHostDir(b_ + "/AREA1");
  WriteHostFile(b_ + "/AREA1/1.KPX", "one");
  ASSERT_TRUE(files.OpenIfPresent(2, "B:\\AREA1\\1.KPX"));
  files.Close(2);
  ASSERT_EQ(::rename((b_ + "/AREA1").c_str(), (b_ + "/AREA1.OLD").c_str()), 0);
  MakeHostDir(b_ + "/AREA1");
  EXPECT_FALSE(files.Exists("B:\\AREA1\\1.KPX"));
  EXPECT_EQ(ErrorCodeOf([&] { files.Delete("B:\\AREA1\\1.KPX"); }), kFileNotFound);
  EXPECT_EQ(ReadHostFile(b_ + "/AREA1.OLD/1.KPX"), "one");

  // Another program appends to a file the layer has read.
  WriteHostFile(b_ + "/AREA1/5.KPX", "five");
  EXPECT_TRUE(files.Exists("B:\\AREA1\\5.KPX"));
  ASSERT_TRUE(files.OpenIfPresent(2, "B:\\AREA1\\5.KPX"));
  files.Close(2);
  {
    // Appended in place: the directory does not change.
    const int fd = ::open((b_ + "/AREA1/5.KPX").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, ", and more from another program", 31), 31);
    ::close(fd);
  }
  const auto now = files.IdentifyIn("B:\\AREA1", {"5.KPX"});
  ASSERT_TRUE(now[0]);
  EXPECT_EQ(now[0]->size, 35u);
}

// A symbolic link that leads nowhere is no file: a name spelled otherwise
// is found past it, and many directories looked at hold no descriptor each.
TEST_F(HostFileServicesTest, ListingsLeaveOutDanglingLinksAndDoNotPileUp) {
  HostFileServices& files = Files();
  ASSERT_EQ(::symlink("nowhere", (b_ + "/DANGLE.TXT").c_str()), 0);
  WriteHostFile(b_ + "/dangle.txt", "real");
  files.Delete("B:\\DANGLE.TXT");
  EXPECT_FALSE(HostExists(b_ + "/dangle.txt"));

  for (int i = 0; i < 100; ++i) MakeHostDir(b_ + "/D" + std::to_string(i));
  const rlimit saved = LeaveFreeDescriptors(24);
  for (int i = 0; i < 100; ++i) files.Exists("B:\\D" + std::to_string(i) + "\\A.TXT");
  const int code = ErrorCodeOf([&] {
    files.Open(1, "B:\\FILE.TXT", OpenMode::kInput);
    files.Close(1);
  });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(code, 0);
}

// A missing file or directory is an answer; anything else raises as Open.
TEST_F(HostFileServicesTest, OpenIfPresentAnswersForMissingFilesOnly) {
  struct Case {
    Text path;
    int code;     // raised; 0: none
    bool opened;  // the answer when nothing is raised
  };
  const std::vector<Case> cases = {
      {"B:\\AREA0\\13.KPX", 0, true},
      {"B:\\area0\\12.KPX", 0, true},
      {"B:\\AREA0\\99.KPX", 0, false},
      {"B:\\NODIR\\1.KPX", 0, false},
      {"B:\\FILE.TXT\\1.KPX", 0, false},
      {"B:\\DIR", kPathFileAccessError, false},
      {"B:\\\x85\x40.KPX", kBadFileName, false},
  };
  HostFileServices& files = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool opened = false;
    EXPECT_EQ(ErrorCodeOf([&] { opened = files.OpenIfPresent(4, c.path); }), c.code);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(files.IsOpen(4), c.opened);
    files.Close(4);
  }
  files.Open(4, "B:\\AREA0\\13.KPX", OpenMode::kInput);
  EXPECT_EQ(ErrorCodeOf([&] { files.OpenIfPresent(4, "B:\\AREA0\\99.KPX"); }), kFileAlreadyOpen);
}

TEST_F(HostFileServicesTest, FindFilesMatchesOrdinaryFilesOnly) {
  HostFileServices& files = Files();
  MakeHostDir(b_ + "/area0/dir.kpx");
  WriteHostFile(b_ + "/area0/1.Kpx", "");
  WriteHostFile(b_ + "/area0/REND.BAT", "");
  auto sorted = [](std::vector<Text> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(sorted(files.FindFiles("B:\\AREA0\\*.KPX")),
            (std::vector<Text>{"1.Kpx", "12.kpx", "13.KPX"}));
  EXPECT_EQ(sorted(files.FindFiles("B:\\area0\\1?.kpx")),
            (std::vector<Text>{"1.Kpx", "12.kpx", "13.KPX"}));
  EXPECT_EQ(sorted(files.FindFiles("B:\\AREA0\\")),
            (std::vector<Text>{"1.Kpx", "12.kpx", "13.KPX", "REND.BAT"}));
  EXPECT_EQ(files.FindFiles("B:\\AREA0\\*.DAT"), std::vector<Text>{});
  EXPECT_EQ(files.FindFiles("CONFIG.*"), std::vector<Text>{"CONFIG.DAT"});
  EXPECT_EQ(ErrorCodeOf([&] { files.FindFiles("B:\\NODIR\\*.*"); }), kPathNotFound);
}

TEST_F(HostFileServicesTest, InputIsReadThroughA64KiBBuffer) {
  std::string content;
  for (int i = 0; content.size() < 150'000; ++i) content += std::to_string(i) + "\r\n";
  WriteHostFile(b_ + "/big.txt", content);
  HostFileServices& files = Files();
  files.Open(2, "B:\\BIG.TXT", OpenMode::kInput);

  std::string_view ahead = files.ReadAhead(2);
  EXPECT_EQ(ahead, std::string_view(content).substr(0, kFileBufferSize));
  files.Consume(2, 10);
  EXPECT_EQ(files.ReadAhead(2), std::string_view(content).substr(10, kFileBufferSize - 10));
  EXPECT_EQ(ErrorCodeOf([&] { files.Consume(2, kFileBufferSize); }), kInternalError);
  files.Consume(2, kFileBufferSize - 10);
  // Empty only at the end: an exhausted buffer is refilled.
  EXPECT_EQ(files.ReadAhead(2), std::string_view(content).substr(kFileBufferSize, kFileBufferSize));

  // Read crosses buffer boundaries.
  std::string rest(content.size(), '\0');
  std::size_t n = files.Read(2, rest.data(), rest.size());
  EXPECT_EQ(n, content.size() - kFileBufferSize);
  EXPECT_EQ(rest.substr(0, n), content.substr(kFileBufferSize));
  EXPECT_TRUE(files.ReadAhead(2).empty());
  EXPECT_EQ(files.Read(2, rest.data(), 1), 0u);

  files.Seek(2, 7);
  EXPECT_EQ(files.ReadAhead(2).substr(0, 5), content.substr(7, 5));
  EXPECT_EQ(files.Length(2), content.size());
  files.Close(2);
}

TEST_F(HostFileServicesTest, OutputIsWrittenInWholeWriteCalls) {
  HostFileServices& files = Files();
  WriteHostFile(b_ + "/out.txt", "old content");
  files.Open(5, "B:\\OUT.TXT", OpenMode::kOutput);
  EXPECT_EQ(HostSize(b_ + "/out.txt"), 0u);  // emptied on opening
  const std::string line = std::string(98, 'x') + "\r\n";
  for (int i = 0; i < 700; ++i) files.Write(5, line);
  // The buffer went out before the write that would have overflowed it.
  const std::uint64_t whole_lines = kFileBufferSize / line.size();
  EXPECT_EQ(HostSize(b_ + "/out.txt"), whole_lines * line.size());
  EXPECT_EQ(files.Length(5), 700 * line.size());
  // A write larger than the buffer goes out whole, after what was buffered.
  const std::string burst(200'000, 'y');
  files.Write(5, burst);
  EXPECT_EQ(HostSize(b_ + "/out.txt"), 700 * line.size() + burst.size());
  files.Write(5, "end");
  files.Close(5);
  std::string expected;
  for (int i = 0; i < 700; ++i) expected += line;
  expected += burst + "end";
  EXPECT_EQ(ReadHostFile(b_ + "/out.txt"), expected);
  EXPECT_FALSE(files.IsOpen(5));
}

TEST_F(HostFileServicesTest, RecordFilesTransferAtTheirPosition) {
  HostFileServices& files = Files();
  files.Open(3, "B:\\SYS\\FILES.TMP", OpenMode::kRecordReadWrite);
  EXPECT_TRUE(HostExists(b_ + "/Sys/FILES.TMP"));  // created empty
  files.Write(3, std::string(256, 'a'));
  files.Write(3, std::string(256, 'b'));
  EXPECT_EQ(files.Length(3), 512u);  // appended records are gathered
  files.Seek(3, 256);
  char record[256];
  ASSERT_EQ(files.Read(3, record, sizeof record), 256u);
  EXPECT_EQ(std::string(record, 256), std::string(256, 'b'));
  EXPECT_EQ(files.Read(3, record, sizeof record), 0u);
  files.Seek(3, 128);
  files.Write(3, "cc");
  EXPECT_EQ(files.Length(3), 512u);
  // Positions beyond 4 GiB.
  const std::uint64_t far = 5ull << 30;
  files.Seek(3, far);
  files.Write(3, "z");
  EXPECT_EQ(files.Length(3), far + 1);
  files.Seek(3, far);
  ASSERT_EQ(files.Read(3, record, 2), 1u);
  EXPECT_EQ(record[0], 'z');
  files.Close(3);
  // An existing file keeps its content.
  files.Open(3, "B:\\SYS\\FILES.DAT", OpenMode::kRecordWrite);
  EXPECT_EQ(files.Length(3), 5u);
  files.Close(3);
}

// The host layer takes writes up to a file size and no further, as a full
// disk does.
TEST_F(HostFileServicesTest, AShortWriteIsCutBackTo61) {
  auto env = std::make_shared<FaultEnv>(PosixEnv::Instance());
  HostFileServices& files = Files({}, 'C', env);
  const std::string line = std::string(998, 'L') + "\r\n";
  {
    env->LimitFileSize(100'000);
    files.Open(5, "B:\\REND.BAT", OpenMode::kOutput);
    for (int i = 0; i < 120; ++i) files.Write(5, line);
    EXPECT_EQ(ErrorCodeOf([&] { files.Close(5); }), kDiskFull);
    EXPECT_FALSE(files.IsOpen(5));

    files.Open(3, "B:\\FILES.TMP", OpenMode::kRecordWrite);
    for (int i = 0; i < 3; ++i) files.Write(3, std::string(256, 'r'));
    files.Seek(3, 100'000 - 100);
    EXPECT_EQ(ErrorCodeOf([&] { files.Write(3, std::string(256, 's')); }), kDiskFull);
    EXPECT_EQ(files.Length(3), 768u);
    files.Close(3);
    env->LimitFileSize(std::nullopt);
  }
  // The first flush (65 whole lines) stayed; the second, cut short, is gone.
  std::string expected;
  for (int i = 0; i < 65; ++i) expected += line;
  EXPECT_EQ(ReadHostFile(b_ + "/REND.BAT"), expected);
  EXPECT_EQ(ReadHostFile(b_ + "/FILES.TMP"), std::string(768, 'r'));
}

TEST_F(HostFileServicesTest, CloseAllClosesEveryFileAndRaisesTheFirstFailure) {
  auto env = std::make_shared<FaultEnv>(PosixEnv::Instance());
  HostFileServices& files = Files({}, 'C', env);
  files.Open(1, "B:\\FILE.TXT", OpenMode::kInput);
  files.Open(5, "B:\\A.BAT", OpenMode::kOutput);
  files.Open(6, "B:\\B.BAT", OpenMode::kOutput);
  files.Open(31, "B:\\C.BAT", OpenMode::kOutput);
  files.Write(5, std::string(3000, 'a'));
  files.Write(6, std::string(3000, 'b'));
  files.Write(31, "c");
  env->LimitFileSize(2000);
  EXPECT_EQ(ErrorCodeOf([&] { files.CloseAll(); }), kDiskFull);
  env->LimitFileSize(std::nullopt);
  for (int number : {1, 5, 6, 31}) EXPECT_FALSE(files.IsOpen(number));
  EXPECT_EQ(HostSize(b_ + "/A.BAT"), 0u);
  EXPECT_EQ(HostSize(b_ + "/B.BAT"), 0u);
  EXPECT_EQ(ReadHostFile(b_ + "/C.BAT"), "c");
  files.Close(5);  // not open: nothing happens
  files.Close(40);
  EXPECT_EQ(ErrorCodeOf([&] { files.Open(32, "B:\\X", OpenMode::kOutput); }), kInternalError);
}

TEST_F(HostFileServicesTest, RecordFilesLockTheirDirectoryAgainstOtherRuns) {
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another run: holds the lock on B:\SYS until told to let go.
    int fd = ::open((b_ + "/Sys").c_str(), O_RDONLY | O_DIRECTORY);
    char byte = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  HostFileServices& files = Files();
  EXPECT_EQ(ErrorCodeOf([&] { files.Open(3, "B:\\SYS\\FILES.TMP", OpenMode::kRecordReadWrite); }),
            kPermissionDenied);
  EXPECT_FALSE(HostExists(b_ + "/Sys/FILES.TMP"));
  EXPECT_EQ(ErrorCodeOf([&] { files.Open(2, "B:\\SYS\\FILES.DAT", OpenMode::kRecordRead); }),
            kPermissionDenied);
  // Sequential files and other directories are not locked.
  EXPECT_EQ(ReadAll(files, "B:\\SYS\\FILES.DAT"), "index");
  files.Open(4, "B:\\AREA0\\12.KPX", OpenMode::kRecordRead);
  files.Close(4);

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  files.Open(2, "B:\\SYS\\FILES.DAT", OpenMode::kRecordRead);
  files.Open(3, "B:\\SYS\\FILES.TMP", OpenMode::kRecordReadWrite);  // the same lock again
  files.CloseAll();
  // The lock outlives the files: another run is still refused.
  HostFileServices other(HostFileSettings{work_, {{'B', b_}}, 'C'});
  EXPECT_EQ(ErrorCodeOf([&] { other.Open(2, "B:\\SYS\\FILES.DAT", OpenMode::kRecordRead); }),
            kPermissionDenied);
}

TEST_F(HostFileServicesTest, TooManyFilesWhenNoHandleIsFree) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtimes open descriptors of their own while they check,
  // so a process without a free descriptor cannot be observed under them.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  HostFileServices& files = Files();
  const rlimit saved = LeaveFreeDescriptors(0);
  int code = ErrorCodeOf([&] { files.Open(1, "B:\\FILE.TXT", OpenMode::kInput); });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(code, kTooManyFiles);
  EXPECT_FALSE(files.IsOpen(1));
}

TEST_F(HostFileServicesTest, BatchDefersDirectorySyncsToItsEnd) {
  HostFileServices& files = Files();
  MakeHostDir(b_ + "/gone");
  WriteHostFile(b_ + "/gone/x.kpx", "x");
  files.BeginBatch();
  files.Delete("B:\\GONE\\X.KPX");
  files.Rename("B:\\AREA0\\12.KPX", "B:\\AREA0\\2.KPX");
  // The directory goes before the batch ends, so its sync can only fail.
  ASSERT_EQ(::rmdir((b_ + "/gone").c_str()), 0);
  EXPECT_NE(ErrorCodeOf([&] { files.EndBatch(); }), 0);
  EXPECT_EQ(ReadHostFile(b_ + "/area0/2.KPX"), "twelve");
  // Outside a batch each change syncs at once.
  files.Rename("B:\\AREA0\\2.KPX", "B:\\AREA0\\12.KPX");
  EXPECT_EQ(ErrorCodeOf([&] { files.EndBatch(); }), 0);
}

TEST_F(HostFileServicesTest, ExistsOnlyForOrdinaryFiles) {
  HostFileServices& files = Files();
  struct Case {
    Text path;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"B:\\FILE.TXT", true},    {"B:\\file.txt", true},  {"B:\\DIR", false},
      {"B:\\NONE.TXT", false},   {"B:\\NODIR\\X", false}, {"B:\\FILE.TXT\\X", false},
      {"B:\\FILE.TXT\\", false}, {"B:\\", false},         {"CONFIG.DAT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files.Exists(c.path), c.exists);
  }
  EXPECT_EQ(ErrorCodeOf([&] { files.Exists("B:\\A|B"); }), kBadFileName);
}

}  // namespace
}  // namespace dorozov

namespace dorozov {
namespace {

// A script's areas go side by side only on the process's own host calls, in
// distinct directories of file systems of the host's own kind, with lines
// enough; a chosen order holds on any Env.
TEST_F(HostFileServicesTest, ScriptAreasGoApartOnlyWhereItIsSafe) {
  MakeHostDir(b_ + "/area1");
  MakeHostDir(b_ + "/area12");
  const auto fault_env = std::make_shared<FaultEnv>(PosixEnv::Instance());
  struct Case {
    const char* what;
    std::vector<Text> directories;
    std::size_t lines;
    std::shared_ptr<Env> host_env;
    std::optional<AreaOrder> chosen;
    AreaOrder expected;
  };
  const std::vector<Case> cases = {
      {"distinct host directories",
       {"B:\\area0", "B:\\AREA1"},
       300,
       nullptr,
       {},
       AreaOrder::kSideBySide},
      {"too few lines", {"B:\\area0", "B:\\area1"}, 10, nullptr, {}, AreaOrder::kInOrder},
      {"one directory twice", {"B:\\area0", "B:\\AREA0"}, 300, nullptr, {}, AreaOrder::kInOrder},
      {"a missing directory", {"B:\\area0", "B:\\area9"}, 300, nullptr, {}, AreaOrder::kInOrder},
      {"a file for a directory",
       {"B:\\area0", "B:\\file.txt"},
       300,
       nullptr,
       {},
       AreaOrder::kInOrder},
      {"one area", {"B:\\area0"}, 300, nullptr, {}, AreaOrder::kInOrder},
      {"one area within another", {"B:\\area0", "B:\\"}, 300, nullptr, {}, AreaOrder::kInOrder},
      {"a name that begins as another does",
       {"B:\\area1", "B:\\area12"},
       300,
       nullptr,
       {},
       AreaOrder::kSideBySide},
      {"an Env of the caller's",
       {"B:\\area0", "B:\\area1"},
       300,
       fault_env,
       {},
       AreaOrder::kInOrder},
      {"interleaved as chosen",
       {"B:\\area0", "B:\\area1"},
       1,
       fault_env,
       AreaOrder::kInterleaved,
       AreaOrder::kInterleaved},
      {"in order as chosen",
       {"B:\\area0", "B:\\area1"},
       300,
       nullptr,
       AreaOrder::kInOrder,
       AreaOrder::kInOrder},
      {"the same directory also when chosen",
       {"B:\\area0", "B:\\Area0"},
       300,
       nullptr,
       AreaOrder::kSideBySide,
       AreaOrder::kInOrder},
  };
  for (const Case& c : cases) {
    HostFileSettings settings{work_, {{'B', b_}}, 'C'};
    settings.host_env = c.host_env;
    settings.area_order = c.chosen;
    HostFileServices files(settings);
    const AreaRun run = files.ServicesForAreas(c.directories, c.lines);
    EXPECT_EQ(run.order, c.expected) << c.what;
    EXPECT_EQ(run.areas.size(), c.expected == AreaOrder::kInOrder ? 0u : c.directories.size())
        << c.what;
  }
  // A drive in an Env of its own (a disk image) is never shared by threads.
  HostFileSettings settings{work_, {{'B', b_}}, 'C'};
  settings.drive_envs['D'] = {fault_env, b_ + "/Dir"};
  HostFileServices files(settings);
  EXPECT_EQ(files.ServicesForAreas({"B:\\area0", "D:\\"}, 300).order, AreaOrder::kInOrder);
}

// What the run learnt of an area's files (a probe's stat) goes with the
// directory to the area's services, and what they did comes back.
TEST_F(HostFileServicesTest, AnAreaTakesOverWhatTheRunKnewOfItsDirectory) {
  const auto env = std::make_shared<FaultEnv>(PosixEnv::Instance());
  std::vector<std::string> stats;
  env->Observe([&stats](const EnvCallInfo& call) {
    if (call.call == EnvCall::kStat && AsciiUpperHost(call.name).ends_with(".KPX"))
      stats.push_back(call.name);
  });
  HostFileSettings settings{work_, {{'B', b_}}, 'C'};
  settings.host_env = env;
  settings.exact_directory_times = true;
  settings.area_order = AreaOrder::kInterleaved;
  HostFileServices files(settings);
  files.Open(2, "B:\\area0\\12.KPX", OpenMode::kInput);
  files.Close(2);
  MakeHostDir(b_ + "/area1");
  {
    AreaRun run = files.ServicesForAreas({"B:\\area0", "B:\\area1"}, 2);
    ASSERT_EQ(run.areas.size(), 2u);
    FileServices& area = run.areas[0]->files();
    stats.clear();
    area.BeginBatch();
    area.Rename("B:\\area0\\12.KPX", "B:\\area0\\20.KPX");
    area.EndBatch();
    EXPECT_EQ(stats, std::vector<std::string>{}) << "the probe's stat was not taken over";
  }
  // Back with the run: what the probe learnt moved with the file's name,
  // so its identity as seen needs no look of its own.
  stats.clear();
  const auto seen = files.IdentifyAsSeenIn("B:\\area0", {"20.KPX"});
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0]);
  EXPECT_EQ(seen[0]->size, 6u);
  EXPECT_EQ(stats, std::vector<std::string>{}) << "what the area learnt did not come back";
  EXPECT_TRUE(files.Exists("B:\\area0\\20.KPX"));
  EXPECT_FALSE(files.Exists("B:\\area0\\12.KPX"));
  EXPECT_EQ(ReadAll(files, "B:\\area0\\20.KPX"), "twelve");
}

}  // namespace
}  // namespace dorozov
