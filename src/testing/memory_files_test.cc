/*
 * Holds MemoryFiles to the behaviour of HostFileServices on a real temporary directory. A table of
 * failing calls runs against a fresh store of each kind and expects the same error code from both.
 * Answers plays one longer script of calls and writes down each result, so that the two lists can
 * be compared whole. Two further tests look at the memory side alone: how a file's identity
 * follows its changes, and how ReadAhead and Consume share a block.
 */
#include "testing/memory_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "files/host_file_services.h"
#include "testing/error_code.h"
#include "testing/program_runner.h"
#include "testing/store_builder.h"

namespace dorozov::testing {
namespace {

// C:\SUB\A.TXT holding "abc", a read-only C:\RO.TXT, C:\OPEN.TXT open as
// file 1, and an empty drive D:; no drive E:.
struct Store {
  MemoryFiles files{"CD"};
  Store() {
    files.AddFile("C:\\SUB\\A.TXT", "abc");
    files.AddFile("C:\\RO.TXT", "ro", true);
    files.AddFile("C:\\OPEN.TXT", "");
    // Number 1 stays taken for the store's whole life. The cases about open files depend on it,
    // and the others open under 2.
    files.Open(1, "C:\\OPEN.TXT", OpenMode::kInput);
  }
};

// The same store on the disk; D: is another directory.
struct HostStore {
  // Must stay above `files`: Settings needs the directory to exist, and destruction in reverse
  // order lets the services go before their directory is removed.
  TempDir dir;
  HostFileServices files{Settings(dir)};
  static HostFileSettings Settings(const TempDir& dir) {
    std::filesystem::create_directories(dir / "C/SUB");
    std::filesystem::create_directory(dir / "D");
    WriteFileBytes(dir / "C/SUB/A.TXT", "abc");
    WriteFileBytes(dir / "C/RO.TXT", "ro");
    ::chmod((dir / "C/RO.TXT").c_str(), 0444);
    WriteFileBytes(dir / "C/OPEN.TXT", "");
    // The empty root makes E: a missing drive, to match the memory store.
    return HostFileSettings{.working_directory = dir / "C",
                            .drive_roots = {{'C', dir / "C"}, {'D', dir / "D"}, {'E', ""}}};
  }
  HostStore() { files.Open(1, "C:\\OPEN.TXT", OpenMode::kInput); }
};

TEST(MemoryFilesTest, ErrorCodes) {
  struct Case {
    const char* name;
    std::function<void(FileServices&)> call;
    int code;
  };
  const Case cases[] = {
      {"input of a missing file", [](FileServices& f) { f.Open(2, "C:\\NONE", OpenMode::kInput); },
       kFileNotFound},
      {"open in a missing directory",
       [](FileServices& f) { f.Open(2, "C:\\NONE\\A.TXT", OpenMode::kOutput); }, kPathNotFound},
      {"open of a directory", [](FileServices& f) { f.Open(2, "SUB", OpenMode::kInput); },
       kPathFileAccessError},
      {"open under a number in use",
       [](FileServices& f) { f.Open(1, "SUB\\A.TXT", OpenMode::kInput); }, kFileAlreadyOpen},
      {"second open of an open file",
       [](FileServices& f) { f.Open(2, "open.txt", OpenMode::kRecordRead); }, kFileAlreadyOpen},
      {"writing open of a read-only file",
       [](FileServices& f) { f.Open(2, "RO.TXT", OpenMode::kRecordReadWrite); },
       kPathFileAccessError},
      {"wildcard name", [](FileServices& f) { f.Open(2, "A*.TXT", OpenMode::kOutput); },
       kBadFileName},
      {"missing drive", [](FileServices& f) { f.Open(2, "E:\\A.TXT", OpenMode::kOutput); },
       kDeviceUnavailable},
      {"delete of a missing file", [](FileServices& f) { f.Delete("SUB\\B.TXT"); }, kFileNotFound},
      {"delete in a missing directory", [](FileServices& f) { f.Delete("C:\\NONE\\A.TXT"); },
       kPathNotFound},
      {"delete of a read-only file", [](FileServices& f) { f.Delete("ro.txt"); },
       kPathFileAccessError},
      {"delete of a directory", [](FileServices& f) { f.Delete("C:\\SUB"); }, kPathFileAccessError},
      {"delete of an open file", [](FileServices& f) { f.Delete("OPEN.TXT"); }, kFileAlreadyOpen},
      {"delete of an open read-only file",
       [](FileServices& f) {
         // Gives the delete two reasons to fail, open and read-only; the expected code shows that
         // being open wins.
         f.Open(2, "RO.TXT", OpenMode::kInput);
         f.Delete("RO.TXT");
       },
       kFileAlreadyOpen},
      {"rename of a missing file", [](FileServices& f) { f.Rename("B.TXT", "C.TXT"); },
       kFileNotFound},
      {"rename onto a file", [](FileServices& f) { f.Rename("C:\\SUB\\A.TXT", "C:\\RO.TXT"); },
       kFileAlreadyExists},
      {"rename onto a directory", [](FileServices& f) { f.Rename("RO.TXT", "SUB"); },
       kFileAlreadyExists},
      {"rename into a missing directory", [](FileServices& f) { f.Rename("RO.TXT", "NONE\\R"); },
       kPathNotFound},
      {"rename across drives", [](FileServices& f) { f.Rename("C:\\RO.TXT", "D:\\RO.TXT"); },
       kRenameAcrossDisks},
      {"rename of an open file", [](FileServices& f) { f.Rename("OPEN.TXT", "SHUT.TXT"); },
       kFileAlreadyOpen},
      {"rename to a wildcard", [](FileServices& f) { f.Rename("RO.TXT", "R?.TXT"); }, kBadFileName},
      {"change to a missing directory", [](FileServices& f) { f.ChangeDirectory("C:\\NONE"); },
       kPathNotFound},
      {"change to a file", [](FileServices& f) { f.ChangeDirectory("C:\\RO.TXT"); }, kPathNotFound},
      {"lock of a missing directory", [](FileServices& f) { f.LockDirectory("D:\\NONE"); },
       kPathNotFound},
  };
  for (const Case& c : cases) {
    // Both stores are built anew for each case, since a call may leave a number open before it
    // fails.
    Store store;
    EXPECT_EQ(ErrorCodeOf([&] { c.call(store.files); }), c.code) << c.name;
    // A refused call must leave the bytes alone; the file watched is the source or target of
    // several cases.
    EXPECT_EQ(store.files.FileBytes("C:\\SUB\\A.TXT"), "abc") << c.name << " changed a file";
    HostStore host;
    EXPECT_EQ(ErrorCodeOf([&] { c.call(host.files); }), c.code) << c.name << " on the disk";
  }
  Store store;
  // These two run on the memory store only, outside the table, whose calls receive just a
  // FileServices.
  EXPECT_EQ(ErrorCodeOf([&] { store.files.SetCurrentDrive('E'); }), kDeviceUnavailable);
  EXPECT_EQ(ErrorCodeOf([&] { store.files.FindFiles("C:\\NONE\\*.*"); }), kPathNotFound);
}

// Every change moves the modification time on by more than FileIdentity's
// tolerance; a rename keeps the identity.
TEST(MemoryFilesTest, IdentityFollowsChanges) {
  Store store;
  MemoryFiles& files = store.files;
  // Identify may be dereferenced unchecked here because the store has just created the file.
  const FileIdentity before = *files.Identify("SUB\\A.TXT");
  files.Open(2, "SUB\\A.TXT", OpenMode::kRecordReadWrite);
  // Replaces the middle byte only, "abc" to "aBc". The size stays 3, so it can't be what tells the
  // two identities apart.
  files.Seek(2, 1);
  files.Write(2, "B");
  files.Close(2);
  const FileIdentity after = *files.Identify("SUB\\A.TXT");
  EXPECT_FALSE(after.SameAs(before));
  EXPECT_EQ(files.FileBytes("C:\\SUB\\A.TXT"), "aBc");
  files.Rename("SUB\\A.TXT", "SUB\\B.TXT");
  // Compared with the identity taken after the write: the rename must not count as a change.
  EXPECT_TRUE(files.Identify("SUB\\B.TXT")->SameAs(after));
  EXPECT_FALSE(files.Identify("SUB\\A.TXT").has_value());
}

TEST(MemoryFilesTest, ReadAheadShowsOneBufferAtATime) {
  MemoryFiles files;
  // Ten bytes more than one buffer, so reading takes one full block and one short one.
  const std::string content(kFileBufferSize + 10, 'x');
  files.AddFile("C:\\BIG", content);
  files.Open(1, "BIG", OpenMode::kInput);
  EXPECT_EQ(files.ReadAhead(1).size(), kFileBufferSize);
  // Leaves 4 bytes of the first block. The next ReadAhead must return just those, without topping
  // them up from the 10 that follow.
  files.Consume(1, kFileBufferSize - 4);
  EXPECT_EQ(files.ReadAhead(1).size(), 4u);
  // One byte more than is shown. The refusal must not move the position, or the Consume of 4 below
  // would fail.
  EXPECT_EQ(ErrorCodeOf([&] { files.Consume(1, 5); }), kInternalError);
  files.Consume(1, 4);
  // The first block is now used up exactly, so a new one is taken, cut short by the end of the
  // file.
  EXPECT_EQ(files.ReadAhead(1).size(), 10u);
  files.Consume(1, 10);
  EXPECT_TRUE(files.ReadAhead(1).empty());
}

// One sequence of calls, each answer written down as text, so that the two
// implementations can be compared answer by answer.
std::vector<std::string> Answers(FileServices& files, ShellServices& shell) {
  std::vector<std::string> answers;
  // Adds one answer per call, whether it returns or raises a RunError, so the two lists stay in
  // step. Any other exception passes through to the test.
  auto note = [&](const std::function<std::string()>& call) {
    try {
      answers.push_back(call());
    } catch (const RunError& error) {
      answers.push_back("error " + std::to_string(error.code()));
    }
  };
  auto read_all = [&](int number) {
    std::string bytes;
    // Takes block after block until an empty view marks the end. The bytes are copied before
    // Consume, while the view is still current.
    for (std::string_view ahead; !(ahead = files.ReadAhead(number)).empty();) {
      bytes += ahead;
      files.Consume(number, ahead.size());
    }
    return bytes;
  };
  note([&] {
    // The lower-case path must find SUB\A.TXT. Number 1 is left open on purpose for the first
    // rename below.
    files.Open(1, "sub\\a.txt", OpenMode::kInput);
    return read_all(1);
  });
  note([&] {
    return std::to_string(files.Exists("SUB\\A.TXT")) + std::to_string(files.Exists("SUB"));
  });
  note([&] { return std::to_string(files.OpenIfPresent(2, "C:\\NONE\\X")); });
  // Fails while number 1 holds the file; the same rename is tried again below, after Close.
  note([&] {
    files.Rename("C:\\SUB\\A.TXT", "C:\\SUB\\B.TXT");
    return "renamed";
  });
  note([&] {
    files.Close(1);
    files.Rename("C:\\SUB\\A.TXT", "C:\\SUB\\B.TXT");
    return "renamed";
  });
  // The patterns cover a wildcard in a named directory, a directory without a name, a bare
  // wildcard, an exact name in lower case, and a drive without a directory.
  for (const char* pattern : {"C:\\SUB\\*.TXT", "C:\\SUB\\", "*.*", "sub\\b.txt", "C:*.T?T"}) {
    note([&] {
      std::vector<Text> found = shell.FindFiles(pattern);
      // Sorted because the two implementations may find the files in different orders.
      std::sort(found.begin(), found.end());
      std::string joined = pattern;
      for (const Text& name : found) joined += " " + name;
      return joined;
    });
  }
  note([&] {
    // Stays in force to the end of the script: "..\X.DAT" now means C:\X.DAT, and the plain
    // "B.TXT" deleted later is the one in SUB.
    files.ChangeDirectory("SUB");
    files.Open(2, "..\\X.DAT", OpenMode::kRecordReadWrite);
    // Skips 4 bytes of a new file, so the 4 of "tail" bring the length to 8. It must be asked for
    // before Close, as Length needs an open number.
    files.Seek(2, 4);
    files.Write(2, "tail");
    const std::string length = std::to_string(files.Length(2));
    files.Close(2);
    return length + shell.CurrentDirectory('C');
  });
  note([&] { return std::to_string(files.Identify("C:\\X.DAT")->size); });
  note([&] {
    files.Open(3, "C:\\X.DAT", OpenMode::kRecordRead);
    char bytes[16];
    const std::size_t n = files.Read(3, bytes, sizeof bytes);
    files.Close(3);
    // Built with a count, because the skipped bytes at the front are NULs and would end a C string
    // at once.
    return std::string(bytes, n);
  });
  note([&] {
    // Opening for output drops the 8 old bytes, so the size noted after writing "new" is 3.
    files.Open(3, "C:\\X.DAT", OpenMode::kOutput);
    files.Write(3, "new");
    files.Close(3);
    return std::to_string(files.Identify("\\X.DAT")->size);
  });
  note([&] {
    files.Delete("B.TXT");
    return std::to_string(files.Exists("C:\\SUB\\B.TXT"));
  });
  note([&] {
    // The file is read-only, so the answer to compare is an error code.
    files.Delete("C:\\RO.TXT");
    return "deleted";
  });
  note([&] {
    files.LockDirectory("C:\\SUB");
    return "locked";
  });
  return answers;
}

TEST(MemoryFilesTest, AnswersAsTheHostDoes) {
  TempDir dir;
  std::filesystem::create_directory(dir / "SUB");
  WriteFileBytes(dir / "SUB/A.TXT", "abc");
  WriteFileBytes(dir / "RO.TXT", "ro");
  ::chmod((dir / "RO.TXT").c_str(), 0444);
  HostFileServices host(HostFileSettings{.working_directory = dir.path()});

  MemoryFiles memory;
  memory.AddFile("C:\\SUB\\A.TXT", "abc");
  memory.AddFile("C:\\RO.TXT", "ro", true);

  // The host goes first and sets the standard. Each object is passed twice because it serves as
  // both interfaces.
  const std::vector<std::string> expected = Answers(host, host);
  EXPECT_EQ(Answers(memory, memory), expected);
  // The answers gave only the size of the last write; this checks the bytes themselves.
  EXPECT_EQ(memory.FileBytes("C:\\X.DAT"), "new");
}

}  // namespace
}  // namespace dorozov::testing
