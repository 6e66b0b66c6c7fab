/*
 * Runs batch scripts against real files in a temporary directory and compares three results: the
 * lines shown, the files left and the count of unrenamed lines. The BatchStoreTest fixture owns
 * the directory, the file services and the console; its helpers write a script as
 * B:\SYS\RENALL.BAT and run it through HostCommandInterpreter. Tests that need a fault, a change
 * from outside or a count wrap the services in a class of their own and mostly call RunBatch
 * directly. AreaOrderTest repeats its scripts under three area orders. The screen file only grows
 * within a test, so helpers cut off what earlier runs wrote.
 */
#include "interpreter/batch_interpreter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "console/host_console.h"
#include "files/host_file_services.h"
#include "interpreter/host_command_interpreter.h"
#include "testing/error_code.h"
#include "testing/forwarding_file_services.h"

namespace dorozov {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here. Tests that care which it is compare whole directories with Contents. Binary mode
// keeps CR LF pairs as they are.
std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHostFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The ordinary files of a directory with their contents.
std::map<std::string, std::string> Contents(const fs::path& directory) {
  std::map<std::string, std::string> files;
  // The iterator gives entries in no fixed order; the map sorts them by name, so directories
  // compare by names and bytes alone. Subdirectories are left out.
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = ReadHostFile(entry.path());
  }
  return files;
}

using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// A store in a fresh temporary directory that every drive letter maps to,
// with the system directory SYS and the areas AREA0, AREA1 and AREA2. The
// console writes its plain lines to a file.
class BatchStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's inside this very string, so the root is taken from it only
    // after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "dorozov-batch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : {"SYS", "AREA0", "AREA1", "AREA2"}) fs::create_directory(root_ / name);
    input_fd_ = open("/dev/null", O_RDONLY);
    // The screen file lies in the root itself, outside the area directories, so it never turns up
    // in the Contents of an area.
    output_fd_ = open((root_ / "screen.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(input_fd_, 0);
    ASSERT_GE(output_fd_, 0);
    settings_.working_directory = root_;
    settings_.drive_roots['Q'] = "";  // a drive that does not exist
    settings_.current_drive = 'B';
    // Built after the settings are filled in. A fixture that changes a setting later has to build
    // the services again, as AreaOrderTest does.
    files_ = std::make_unique<HostFileServices>(settings_);
    console_ = std::make_unique<HostConsole>(input_fd_, output_fd_);
  }

  void TearDown() override {
    // The console goes before the descriptors it was given are closed, so that it cannot use a
    // closed one.
    console_.reset();
    files_.reset();
    close(input_fd_);
    close(output_fd_);
    // Removing entries takes write and search permission on their directory, so the owner's rights
    // on the root are restored first.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  // Writes `lines` as B:\SYS\RENALL.BAT and runs B:\SYS\RENALL.
  InterpreterOutcome RunScript(const std::vector<std::string>& lines) {
    WriteHostFile(root_ / "SYS" / "RENALL.BAT", CrLfLines(lines));
    return Run("B:\\SYS\\RENALL");
  }

  // The interpreter lives for one call, while files_ and console_ last for the whole test. Current
  // drives and directories therefore carry over from one run to the next, but echo does not: each
  // script starts with it on, which is why the line ECHO OFF is itself shown every time.
  InterpreterOutcome Run(const Text& command) {
    HostCommandInterpreter interpreter(*files_, *console_);
    return interpreter.Run(std::nullopt, command);
  }

  // Runs a script of raw bytes; returns the lines shown meanwhile.
  Lines RunRaw(const std::string& bytes, InterpreterOutcome* outcome = nullptr) {
    WriteHostFile(root_ / "SYS" / "RENALL.BAT", bytes);
    // Counted before the run, so that the lines of earlier runs can be cut from the front
    // afterwards: with 3 lines on the screen before and 5 after, the last 2 are returned.
    const std::size_t before = Screen().size();
    const InterpreterOutcome result = Run("B:\\SYS\\RENALL");
    if (outcome != nullptr) *outcome = result;
    Lines shown = Screen();
    shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
    return shown;
  }

  // The lines the console has written so far.
  Lines Screen() {
    // The console may still hold output, and the file would then lack the latest lines.
    console_->Flush();
    Lines lines;
    std::string text = ReadHostFile(root_ / "screen.txt");
    std::size_t start = 0;
    // Only text that ends in LF becomes a line; an unfinished one at the end of the file is left
    // out. The CR before the LF is dropped, so "a\r\n\r\nb" gives "a" and an empty line, but no
    // "b".
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  fs::path root_;
  HostFileSettings settings_;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::unique_ptr<HostFileServices> files_;
  std::unique_ptr<HostConsole> console_;
};

// In AREA0, 4.KPX and 3.KPX are both absent, which gives two messages, and 7.KPX becomes 3.KPX. In
// AREA1 the dead 3.KPX is deleted without a word, 2.KPX is absent, which gives the third message,
// and 6.KPX becomes 2.KPX.
TEST_F(BatchStoreTest, MasterScriptOfTheWorkedExampleRenumbersTheAreas) {
  WriteHostFile(root_ / "AREA0" / "1.KPX", "entry one");
  WriteHostFile(root_ / "AREA0" / "7.KPX", "entry seven");
  WriteHostFile(root_ / "AREA1" / "3.KPX", "dead entry three");
  WriteHostFile(root_ / "AREA1" / "6.KPX", "entry six");

  const InterpreterOutcome outcome = RunScript({
      "ECHO OFF",
      "B:",
      "CD B:\\AREA0",
      "DEL 4.KPX",
      "DEL 3.KPX",
      "REN 7.KPX 3.KPX",
      "B:",
      "CD B:\\AREA1",
      "DEL 3.KPX",
      "DEL 2.KPX",
      "REN 6.KPX 2.KPX",
      "C:",
      "CD C:\\AREA2",
  });

  // A DEL that finds nothing is shown but not counted; only lines that leave a rename undone would
  // raise this figure.
  EXPECT_EQ(outcome.unrenamed, 0);
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"1.KPX", "entry one"}, {"3.KPX", "entry seven"}}));
  EXPECT_EQ(Contents(root_ / "AREA1"), (Files{{"2.KPX", "entry six"}}));
  EXPECT_EQ(Contents(root_ / "AREA2"), Files{});
  EXPECT_EQ(Screen(), (Lines{"B>ECHO OFF", "File not found", "File not found", "File not found"}));
  EXPECT_EQ(files_->CurrentDrive(), 'C');
  // Each drive keeps a current directory of its own, so going to C: leaves B: where the last CD on
  // it put it.
  EXPECT_EQ(files_->CurrentDirectory('B'), "\\AREA1");
  EXPECT_EQ(files_->CurrentDirectory('C'), "\\AREA2");
}

TEST_F(BatchStoreTest, EchoShowsEachLineAfterThePromptWhileItIsOn) {
  const Lines shown = RunRaw(CrLfLines({
      "REM starting", "",      "ECHO",       "C:",  "ECHO a > b | c %1 < d",
      "ECHO OFF",     "ECHO",  "ECHO quiet", "CD",  "B:",
      "cd \\AREA0",   "CD",    "CD..",       "CD",  "CD\\AREA1",
      "CD B:",        "ECHO.", "ECHO ON",    "DIR", "  echo   spaced",
  }));
  // The prompt is the drive before the line runs, so "C:" is shown after "B>" and the next line
  // after "C>". An empty line shows nothing, and redirection signs and %1 are printed as they
  // stand. ECHO ON is not shown, because echo is still off when it is read. CD with no path, or
  // with only a drive, prints the current directory. In the last line the leading blanks go from
  // the echoed command, and ECHO drops one blank after its name, leaving two before "spaced".
  EXPECT_EQ(shown, (Lines{
                       "B>REM starting",
                       "B>ECHO",
                       "ECHO is on",
                       "B>C:",
                       "C>ECHO a > b | c %1 < d",
                       "a > b | c %1 < d",
                       "C>ECHO OFF",
                       "ECHO is off",
                       "quiet",
                       "C:\\",
                       "B:\\AREA0",
                       "B:\\",
                       "B:\\AREA1",
                       "",
                       "B>DIR",
                       "Bad command or file name",
                       "B>echo   spaced",
                       "  spaced",
                   }));
}

TEST_F(BatchStoreTest, LineEndsAndTheEndOfTheScript) {
  struct Case {
    std::string bytes;
    Lines shown;
  };
  // Ctrl-Z ends the script in the middle of a line as well as at its start, and the text before it
  // still runs as a line. The fourth literal is split after \x1A because the E and C of ECHO would
  // be read as hex digits. In the long case the C's take up offsets 65521 to 65720, so a 64 KiB
  // mark falls among them. An empty script shows nothing at all.
  const std::vector<Case> cases = {
      {"ECHO OFF\rECHO one\nECHO two\r\nECHO three\r\n", {"B>ECHO OFF", "one", "two", "three"}},
      {"ECHO OFF\r\n\r\n\n\rECHO last", {"B>ECHO OFF", "last"}},
      {"ECHO OFF\r\nECHO kept\x1A\r\nECHO after the end\r\n", {"B>ECHO OFF", "kept"}},
      {"ECHO OFF\r\nECHO kept\r\n\x1A"
       "ECHO after the end\r\n",
       {"B>ECHO OFF", "kept"}},
      {"ECHO OFF\r\nECHO " + std::string(200, 'L') + "\r\n", {"B>ECHO OFF", std::string(200, 'L')}},
      // Read in pieces: a line across the boundary of one read is whole.
      {"ECHO OFF\r\nREM " + std::string(65500, 'r') + "\r\nECHO " + std::string(200, 'C') + "\r\n",
       {"B>ECHO OFF", std::string(200, 'C')}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("script: \"" + c.bytes + "\"");
    EXPECT_EQ(RunRaw(c.bytes), c.shown);
  }
}

// Line ends are found at every place in a run of text, of every kind.
TEST_F(BatchStoreTest, LineEndsAreFoundWhereverTheyFall) {
  const std::vector<std::string> ends = {"\r\n", "\n", "\r"};
  std::string bytes = "ECHO OFF\r\n";
  Lines shown = {"B>ECHO OFF"};
  // Text lengths from 1 to 20 move the line end to a different offset each time, which matters
  // because the reader skips over runs of text before it looks at single bytes. The remainder by 3
  // picks the end: length 1 takes LF, 2 takes CR and 3 takes CR LF. A CR here is followed by the E
  // of the next line, so it must not swallow a byte.
  for (std::size_t length = 1; length <= 20; ++length) {
    std::string text;
    // Letters step by 7 from a start that depends on the length, so a lost or repeated byte
    // changes the text: length 3 gives "dkr".
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (i * 7 + length) % 26);
    bytes += "ECHO " + text + ends[length % ends.size()];
    shown.push_back(text);
  }
  // The last line has no line end, only Ctrl-Z, and must still be carried out whole; the line
  // added after it must not be.
  bytes += "ECHO 12345678901234567\x1A";
  shown.push_back("12345678901234567");
  EXPECT_EQ(RunRaw(bytes + "ECHO after the end\r\n"), shown);
}

TEST_F(BatchStoreTest, LongLinesAreCarriedOut) {
  WriteHostFile(root_ / "AREA0" / "7.KPX", "seven");
  // 18 bytes of command and first name, 150 blanks and 5 bytes of second name make 173. The blanks
  // count as one separator, and the second name, given without a directory, lands in AREA0.
  const std::string line = "REN B:\\AREA0\\7.KPX" + std::string(150, ' ') + "3.KPX";
  ASSERT_GT(line.size(), 127u);
  InterpreterOutcome outcome;
  EXPECT_EQ(RunRaw(CrLfLines({"ECHO OFF", line}), &outcome), (Lines{"B>ECHO OFF"}));
  EXPECT_EQ(outcome.unrenamed, 0);
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"3.KPX", "seven"}}));
}

// 0x95 0x5C is one double-byte character whose second byte is a backslash;
// on the host it is the UTF-8 name below.
const std::string kHyo = "\x95\x5C";
const std::string kHyoHost = "\xE8\xA1\xA8";

TEST_F(BatchStoreTest, DeleteRemovesEveryMatchInThePatternsDirectory) {
  for (const char* name : {"1.KPX", "2.KPX", "10.KPX", "NOTE.TXT"}) {
    WriteHostFile(root_ / "AREA0" / name, name);
  }
  // "?" stands for one character, so ?.KPX leaves this name alone, as it does 10.KPX. The later
  // pattern that starts with the double-byte character must find it, which fails if the 5C byte
  // inside that character is taken for a directory separator.
  WriteHostFile(root_ / "AREA0" / (kHyoHost + "1.KPX"), "double-byte");
  WriteHostFile(root_ / "AREA1" / "5.KPX", "five");
  WriteHostFile(root_ / "AREA1" / "55.KPX", "fifty-five");

  InterpreterOutcome outcome;
  const Lines shown = RunRaw(CrLfLines({
                                 "ECHO OFF",
                                 "B:",
                                 "CD B:\\AREA0",
                                 "DEL ?.KPX",
                                 "ERASE B:\\AREA1\\*.KPX",
                                 "DEL B:\\AREA0\\" + kHyo + "?.KPX",
                                 "DEL *.DOC",
                                 "DEL \\AREA2\\*.*",
                                 "DEL B:\\MISSING\\*.KPX",
                                 "DEL",
                             }),
                             &outcome);

  // The first three deleting lines find files and say nothing. The messages belong to *.DOC, the
  // empty AREA2, the missing directory and the DEL without a name, in that order.
  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "File not found", "File not found", "Path not found",
                          "Invalid number of parameters"}));
  // Deleting lines that fail do not count, whatever their message.
  EXPECT_EQ(outcome.unrenamed, 0);
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"10.KPX", "10.KPX"}, {"NOTE.TXT", "NOTE.TXT"}}));
  EXPECT_EQ(Contents(root_ / "AREA1"), Files{});
}

TEST_F(BatchStoreTest, ReadOnlyFileIsRefusedAndTheOthersAreDeleted) {
  WriteHostFile(root_ / "AREA0" / "3.KPX", "three");
  WriteHostFile(root_ / "AREA0" / "4.KPX", "four");
  WriteHostFile(root_ / "AREA0" / "7.KPX", "seven");
  // On a POSIX host, removing a file depends on the rights of its directory, not on those of the
  // file. The refusal expected below therefore has to come from the file services, which treat a
  // file without write permission as DOS treats a read-only one.
  fs::permissions(root_ / "AREA0" / "3.KPX", fs::perms::owner_read | fs::perms::group_read);

  InterpreterOutcome outcome;
  const Lines shown = RunRaw(
      CrLfLines({"ECHO OFF", "B:", "CD B:\\AREA0", "DEL 3.KPX", "DEL 4.KPX", "REN 7.KPX 3.KPX"}),
      &outcome);

  // 4.KPX goes without a message. 3.KPX is still there when the rename comes, so that line fails
  // too, and it alone is counted.
  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "Access denied", "Duplicate file name or file not found"}));
  EXPECT_EQ(outcome.unrenamed, 1);
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"3.KPX", "three"}, {"7.KPX", "seven"}}));
}

TEST_F(BatchStoreTest, FailedRenamesLeaveBothFilesAndAreCounted) {
  WriteHostFile(root_ / "AREA0" / "3.KPX", "three");
  WriteHostFile(root_ / "AREA0" / "7.KPX", "seven");
  WriteHostFile(root_ / "AREA0" / "9.KPX", "nine");

  InterpreterOutcome outcome;
  // Every rename but the last fails, each for its own reason: the new name is taken, the old name
  // is missing, a name is lacking, the second name holds a directory, and the names hold
  // wildcards. All five count, including those refused for their form before any file is touched.
  const Lines shown = RunRaw(CrLfLines({
                                 "ECHO OFF",
                                 "B:",
                                 "CD B:\\AREA0",
                                 "REN 7.KPX 3.KPX",
                                 "REN 8.KPX 2.KPX",
                                 "REN 7.KPX",
                                 "REN 7.KPX \\AREA1\\7.KPX",
                                 "REN *.KPX *.OLD",
                                 "CD B:\\AREA1",
                                 "RENAME B:\\AREA0\\9.KPX 1.KPX",
                             }),
                             &outcome);

  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "Duplicate file name or file not found",
                          "Duplicate file name or file not found", "Invalid number of parameters",
                          "Invalid parameter", "Duplicate file name or file not found"}));
  EXPECT_EQ(outcome.unrenamed, 5);
  // The second name of the last line took the first name's directory.
  EXPECT_EQ(Contents(root_ / "AREA0"),
            (Files{{"1.KPX", "nine"}, {"3.KPX", "three"}, {"7.KPX", "seven"}}));
  EXPECT_EQ(Contents(root_ / "AREA1"), Files{});
}

// Moves B:\AREA0\7.KPX to 7.kpx on the host (a new link, then the old
// one removed) before the first file search, as another program may.
class SpellingMover : public testing::ForwardingFileServices {
 public:
  SpellingMover(HostFileServices& host, fs::path area)
      : ForwardingFileServices(host), area_(area) {}

 protected:
  // Only the first search triggers the move; the flag is set beforehand, so later searches go
  // straight on.
  void Before(testing::FileOperation operation, int, const Text&) override {
    if (operation != testing::FileOperation::kFindFiles || moved_) return;
    moved_ = true;
    // A link followed by a removal leaves the same file under the new spelling, so its identity
    // and contents stay while its host name changes. This needs a host file system that tells
    // upper and lower case apart.
    fs::create_hard_link(area_ / "7.KPX", area_ / "7.kpx");
    fs::remove(area_ / "7.KPX");
  }

 private:
  fs::path area_;
  bool moved_ = false;
};

// A file a failed rename left is kept from a later DEL of its name in
// whatever spelling the host holds it by then: DOS sees one name.
TEST_F(BatchStoreTest, AFileAFailedRenameLeftIsKeptUnderAnySpelling) {
  WriteHostFile(root_ / "AREA0" / "3.KPX", "three");
  WriteHostFile(root_ / "AREA0" / "7.KPX", "seven");
  WriteHostFile(root_ / "SYS" / "RENALL.BAT",
                CrLfLines({"ECHO OFF", "B:", "CD B:\\AREA0", "REN 7.KPX 3.KPX", "DEL 7.KPX"}));
  SpellingMover files(*files_, root_ / "AREA0");
  const std::size_t before = Screen().size();
  // The wrapper is passed twice, as file services and as shell services, so that searches asked of
  // either one go through Before.
  RunBatch(files, files, *console_, "B:\\SYS\\RENALL");
  Lines shown = Screen();
  shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
  // The rename fails because 3.KPX exists. The DEL then names the file that rename left behind,
  // and carrying it out would lose the data of "seven", so it is refused.
  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "Duplicate file name or file not found", "Access denied"}));
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"3.KPX", "three"}, {"7.kpx", "seven"}}));
}

TEST_F(BatchStoreTest, AFailedDirectoryChangeSkipsTheRestOfItsArea) {
  // Left in AREA1 by the first area, these would be hit by the second
  // area's lines if they ran in whatever directory was current.
  WriteHostFile(root_ / "AREA1" / "3.KPX", "area1 three");
  WriteHostFile(root_ / "AREA1" / "7.KPX", "area1 seven");
  WriteHostFile(root_ / "AREA1" / "8.KPX", "area1 eight");
  WriteHostFile(root_ / "AREA2" / "6.KPX", "area2 six");

  InterpreterOutcome outcome;
  // The failed CD starts the skipping and the drive line "C:" ends it, so the area in AREA2 is
  // carried out as usual. Lines skipped in between show nothing, not even the ECHO, but each REN
  // among them still counts.
  const Lines shown = RunRaw(CrLfLines({
                                 "ECHO OFF",
                                 "B:",
                                 "CD B:\\AREA1",
                                 "REN 8.KPX 4.KPX",
                                 "B:",
                                 "CD B:\\MISSING",
                                 "DEL 3.KPX",
                                 "REN 7.KPX 3.KPX",
                                 "ECHO skipped",
                                 "REN 4.KPX 1.KPX",
                                 "C:",
                                 "CD C:\\AREA2",
                                 "REN 6.KPX 2.KPX",
                             }),
                             &outcome);

  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "Invalid directory"}));
  EXPECT_EQ(outcome.unrenamed, 3);  // the CD line and the two REN lines after it
  // Had the skipped lines run in AREA1, 3.KPX would have been deleted, 7.KPX renamed to it, and
  // 4.KPX, just made by the first area, renamed to 1.KPX.
  EXPECT_EQ(Contents(root_ / "AREA1"),
            (Files{{"3.KPX", "area1 three"}, {"4.KPX", "area1 eight"}, {"7.KPX", "area1 seven"}}));
  EXPECT_EQ(Contents(root_ / "AREA2"), (Files{{"2.KPX", "area2 six"}}));
}

TEST_F(BatchStoreTest, AMissingDriveSkipsItsAreaUpToTheNextDriveLine) {
  WriteHostFile(root_ / "AREA1" / "7.KPX", "area1 seven");
  WriteHostFile(root_ / "AREA2" / "6.KPX", "area2 six");

  InterpreterOutcome outcome;
  const Lines shown = RunRaw(CrLfLines({
                                 "ECHO OFF",
                                 "B:",
                                 "CD B:\\AREA1",
                                 "Q:",
                                 "CD Q:\\AREA0",
                                 "REN 7.KPX 3.KPX",
                                 "q:",
                                 "REN 7.KPX 4.KPX",
                                 "C:",
                                 "CD C:\\AREA2",
                                 "REN 6.KPX 2.KPX",
                             }),
                             &outcome);

  // The message appears once for each drive line that fails; "q:" is tried afresh and fails again.
  // The CD between them is skipped without a message and, unlike a CD that fails itself, without
  // being counted.
  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "Invalid drive", "Invalid drive"}));
  EXPECT_EQ(outcome.unrenamed, 4);  // two drive lines, two REN lines
  EXPECT_EQ(Contents(root_ / "AREA1"), (Files{{"7.KPX", "area1 seven"}}));
  EXPECT_EQ(Contents(root_ / "AREA2"), (Files{{"2.KPX", "area2 six"}}));
}

TEST_F(BatchStoreTest, HostNamesAreFoundWithoutRegardToCase) {
  fs::create_directory(root_ / "area9");
  WriteHostFile(root_ / "area9" / "1.kpx", "one");
  WriteHostFile(root_ / "area9" / "4.kpx", "four");
  WriteHostFile(root_ / "area9" / "7.kpx", "seven");
  // fs::remove takes a directory only when it is empty, which SYS still is, since this test does
  // not use the helpers that write a script there.
  fs::remove(root_ / "SYS");
  fs::create_directory(root_ / "sys");
  WriteHostFile(
      root_ / "sys" / "renall.bat",
      CrLfLines({"ECHO OFF", "B:", "CD B:\\AREA9", "DEL 4.KPX", "DEL 3.kpx", "REN 7.KPX 3.KPX"}));

  const InterpreterOutcome outcome = Run("B:\\SYS\\RENALL");

  EXPECT_EQ(outcome.unrenamed, 0);
  EXPECT_EQ(Screen(), (Lines{"B>ECHO OFF", "File not found"}));
  const Files left = Contents(root_ / "area9");
  // Fatal on purpose: the lookups below throw or read past the end if the files are not there.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left.at("1.kpx"), "one");
  // The renamed file carries the seven's data under the name 3.KPX in some case.
  const auto renamed = std::find_if(left.begin(), left.end(), [](const auto& file) {
    return file.first == "3.KPX" || file.first == "3.kpx";
  });
  ASSERT_NE(renamed, left.end());
  EXPECT_EQ(renamed->second, "seven");
}

TEST_F(BatchStoreTest, ScriptNames) {
  WriteHostFile(root_ / "SYS" / "OTHER.CMD", CrLfLines({"ECHO OFF", "ECHO other"}));
  WriteHostFile(root_ / "SYS" / "PLAIN.BAT", CrLfLines({"ECHO OFF", "ECHO plain"}));
  WriteHostFile(root_ / "SYS" / "PLAIN", CrLfLines({"ECHO OFF", "ECHO no extension"}));
  struct Case {
    std::string command;
    Lines shown;
    int unrenamed;
  };
  // PLAIN and OTHER show that .BAT is added before the search: the file named just PLAIN is passed
  // over for PLAIN.BAT, and OTHER.CMD does not serve for OTHER. A path without a drive uses the
  // current one, B. A drive that does not exist, and an empty command, end as a bad command with a
  // count of 1 instead of raising an error.
  const std::vector<Case> cases = {
      {"B:\\SYS\\OTHER.CMD", {"B>ECHO OFF", "other"}, 0},
      {"B:\\SYS\\PLAIN", {"B>ECHO OFF", "plain"}, 0},
      {"  \\SYS\\PLAIN.BAT  ignored words", {"B>ECHO OFF", "plain"}, 0},
      {"B:\\SYS\\MISSING", {"Bad command or file name"}, 1},
      {"B:\\SYS\\OTHER", {"Bad command or file name"}, 1},
      {"Q:\\SYS\\RENALL", {"Bad command or file name"}, 1},
      {"", {"Bad command or file name"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command: \"" + c.command + "\"");
    const std::size_t before = Screen().size();
    EXPECT_EQ(Run(c.command).unrenamed, c.unrenamed);
    const Lines shown = Screen();
    // All cases share one screen, so only the lines added since this case began are compared.
    EXPECT_EQ(Lines(shown.begin() + static_cast<std::ptrdiff_t>(before), shown.end()), c.shown);
  }
}

TEST_F(BatchStoreTest, ABreakDoesNotStopTheScriptAndIsClearedAfterIt) {
  WriteHostFile(root_ / "AREA0" / "7.KPX", "seven");
  WriteHostFile(root_ / "AREA0" / "8.KPX", "eight");
  // The console built in SetUp has to be catching the signal by now, as SIGINT would otherwise end
  // the test process. Raised before the run, the request is already waiting when the first line is
  // carried out.
  std::raise(SIGINT);

  InterpreterOutcome outcome;
  const Lines shown = RunRaw(CrLfLines({"ECHO OFF", "B:", "CD B:\\AREA0", "REN 7.KPX 1.KPX",
                                        "REN 8.KPX 2.KPX", "ECHO done"}),
                             &outcome);

  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "done"}));
  EXPECT_EQ(outcome.unrenamed, 0);
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"1.KPX", "seven"}, {"2.KPX", "eight"}}));
  // The script has used up the request, so whoever asks the console afterwards does not find a
  // break that was meant for the script.
  EXPECT_FALSE(console_->TakeBreakRequest());
}

// A slash separates names as a backslash does: a DEL or REN line with one
// acts in the directory it names, never on the same name in the current
// directory.
TEST_F(BatchStoreTest, SlashesNameDirectoriesAsBackslashesDo) {
  // 5.KPX and 6.KPX exist in both directories with different contents, so a line that acted in the
  // current directory by mistake would show up in the files left.
  WriteHostFile(root_ / "AREA0" / "1.KPX", "a1");
  WriteHostFile(root_ / "AREA0" / "5.KPX", "a5");
  WriteHostFile(root_ / "AREA0" / "6.KPX", "a6");
  WriteHostFile(root_ / "AREA1" / "5.KPX", "b5");
  WriteHostFile(root_ / "AREA1" / "6.KPX", "b6");
  InterpreterOutcome outcome;
  const Lines shown = RunRaw(CrLfLines({"ECHO OFF", "B:", "CD B:\\AREA0", "DEL ../AREA1/5.KPX",
                                        "REN ../AREA1/6.KPX 7.KPX", "REN 1.KPX ../AREA1/1.KPX"}),
                             &outcome);
  // Only the last line is refused: a directory is allowed in REN's first name but not in its
  // second, whichever separator it is written with.
  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "Invalid parameter"}));
  EXPECT_EQ(outcome.unrenamed, 1);
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"1.KPX", "a1"}, {"5.KPX", "a5"}, {"6.KPX", "a6"}}));
  EXPECT_EQ(Contents(root_ / "AREA1"), (Files{{"7.KPX", "b6"}}));
}

// The script's reads fail once `bytes` of it have been consumed.
class ScriptReadFails : public testing::ForwardingFileServices {
 public:
  ScriptReadFails(HostFileServices& host, std::uint64_t bytes)
      : ForwardingFileServices(host), bytes_(bytes) {}
  // The bytes before the failing place read well; a look past them fails.
  std::string_view ReadAhead(int number) override {
    const std::string_view ahead = ForwardingFileServices::ReadAhead(number);
    if (number != kBatchScriptFileNumber) return ahead;
    // Cuts the view at the failing place: with a limit of 100 and 60 bytes consumed, at most 40
    // are shown. The difference cannot wrap, because the reader consumes no more than it was shown
    // and Before throws once the limit is reached.
    return ahead.substr(0, bytes_ - consumed_);
  }
  void Consume(int number, std::size_t count) override {
    if (number == kBatchScriptFileNumber) consumed_ += count;
    ForwardingFileServices::Consume(number, count);
  }

 protected:
  void Before(testing::FileOperation operation, int number, const Text&) override {
    // Thrown, not shown as an empty view, because the reader takes an empty look ahead for the end
    // of the script and would finish without an error.
    if (operation == testing::FileOperation::kReadAhead && number == kBatchScriptFileNumber &&
        consumed_ >= bytes_)
      throw RunError(kDeviceIoError);
  }

 private:
  std::uint64_t bytes_;
  std::uint64_t consumed_ = 0;
};

// A script is read before its lines run, up to some megabytes: a read that
// fails before any line has run changes nothing and is raised; in a longer
// script, one that fails after lines have run ends the script with the
// error's message, and the lines before it stand.
TEST_F(BatchStoreTest, AFailingReadEndsTheScriptOnlyAfterLinesHaveRun) {
  WriteHostFile(root_ / "AREA0" / "7.KPX", "seven");
  WriteHostFile(root_ / "AREA0" / "8.KPX", "eight");
  const std::string head = CrLfLines({"ECHO OFF", "B:", "CD B:\\AREA0", "REN 7.KPX 3.KPX"});
  const std::string tail = CrLfLines({"REN 8.KPX 4.KPX", "ECHO not reached"});
  {
    // This script is small enough to be read to its end before any line runs. The failure comes
    // right after the REN line has been read, so the error is raised, neither file has been
    // renamed, and the script's file number is free again.
    WriteHostFile(root_ / "SYS" / "RENALL.BAT", head + tail);
    ScriptReadFails files(*files_, head.size());
    EXPECT_EQ(ErrorCodeOf([&] { RunBatch(files, files, *console_, "B:\\SYS\\RENALL"); }),
              kDeviceIoError);
    EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"7.KPX", "seven"}, {"8.KPX", "eight"}}));
    EXPECT_FALSE(files_->IsOpen(kBatchScriptFileNumber));
  }
  // More than is read before the first line runs.
  std::string padding;
  while (padding.size() < (5u << 20)) padding += CrLfLines({"REM " + std::string(200, 'p')});
  // The padding passes 5 MiB, more than the 4 MiB held back, so the first lines run while the rest
  // is still being read. Each padding line is a REM of 206 bytes and shows nothing, since echo is
  // off by then.
  WriteHostFile(root_ / "SYS" / "RENALL.BAT", head + padding + tail);
  // The failing place lies exactly between the padding and the tail. Unread bytes remain, so the
  // failure means lost lines: it is shown and counted once, however many lines were lost.
  ScriptReadFails files(*files_, head.size() + padding.size());
  const std::size_t before = Screen().size();
  const InterpreterOutcome outcome = RunBatch(files, files, *console_, "B:\\SYS\\RENALL");
  Lines shown = Screen();
  shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "Device I/O error"}));
  EXPECT_EQ(outcome.unrenamed, 1);
  // The rename made before the failure stands, and the one in the unread tail never happened.
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"3.KPX", "seven"}, {"8.KPX", "eight"}}));
}

// Counts the renames and deletes that reach the run's own services.
class ChangeCounter : public testing::ForwardingFileServices {
 public:
  explicit ChangeCounter(HostFileServices& host) : ForwardingFileServices(host) {}
  int changes = 0;

 protected:
  // Counted as the call comes in, so a change that then fails is counted too.
  void Before(testing::FileOperation operation, int, const Text&) override {
    if (operation == testing::FileOperation::kRename ||
        operation == testing::FileOperation::kDelete)
      ++changes;
  }
};

// A script whose areas may run apart, with lines that fail, echoed: the
// same files, screen and outcome whatever the order of its areas' lines.
class AreaOrderTest : public BatchStoreTest, public ::testing::WithParamInterface<AreaOrder> {
 protected:
  // The run's services carry the areas out in the order under test.
  void SetUp() override {
    // The base class builds services with the default order; they are replaced after the order
    // under test is set. The console stays the same.
    BatchStoreTest::SetUp();
    settings_.area_order = GetParam();
    files_ = std::make_unique<HostFileServices>(settings_);
  }

  // What a run of B:\SYS\RENALL did: its outcome, what it showed, and how
  // many renames and deletes reached the run's own services.
  struct CountedRun {
    InterpreterOutcome outcome;
    Lines shown;
    int changes = 0;
  };
  // The caller writes the script first; this only runs it. The counter wraps the services for this
  // one run, and is handed over as both file and shell services.
  CountedRun RunCounted() {
    ChangeCounter counted(*files_);
    const std::size_t before = Screen().size();
    // The run happens in this initializer, so the screen and the count are read only when it is
    // over.
    CountedRun run{.outcome = RunBatch(counted, counted, *console_, "B:\\SYS\\RENALL")};
    run.shown = Screen();
    run.shown.erase(run.shown.begin(), run.shown.begin() + static_cast<std::ptrdiff_t>(before));
    run.changes = counted.changes;
    return run;
  }
};

TEST_P(AreaOrderTest, AreasGiveTheOutcomeOfTheScriptInOrder) {
  WriteHostFile(root_ / "AREA0" / "1.KPX", "a1");
  WriteHostFile(root_ / "AREA0" / "3.KPX", "dead a3");
  WriteHostFile(root_ / "AREA0" / "7.KPX", "a7");
  WriteHostFile(root_ / "AREA0" / "8.KPX", "a8");
  WriteHostFile(root_ / "AREA1" / "2.KPX", "dead b2");
  WriteHostFile(root_ / "AREA1" / "6.KPX", "b6");
  WriteHostFile(root_ / "AREA2" / "2.KPX", "c2");

  // Three areas, on B:, C: and B: again, with echo left on so that every line and message has a
  // place in the output. Two renames fail: 8.KPX because 1.KPX exists, and 9.KPX because it does
  // not exist itself.
  WriteHostFile(root_ / "SYS" / "RENALL.BAT", CrLfLines({
                                                  "REM echo stays on",
                                                  "B:",
                                                  "CD B:\\AREA0",
                                                  "DEL 4.KPX",
                                                  "DEL 3.KPX",
                                                  "REN 7.KPX 3.KPX",
                                                  "REN 8.KPX 1.KPX",
                                                  "DEL 8.KPX",
                                                  "C:",
                                                  "CD C:\\AREA1",
                                                  "DEL 2.KPX",
                                                  "REN 6.KPX 2.KPX",
                                                  "REN 9.KPX 4.KPX",
                                                  "B:",
                                                  "CD \\AREA2",
                                                  "DEL 1.KPX",
                                              }));
  const auto [outcome, shown, changes] = RunCounted();

  // Apart, the areas' changes go through services of their own.
  EXPECT_EQ(changes == 0, GetParam() != AreaOrder::kInOrder) << changes;
  // One expected screen serves all three orders, so output from areas that run apart must be put
  // back in script order, with the prompt following the drive lines. "Access denied" is for the
  // DEL of 8.KPX, which the failed rename before it left behind.
  EXPECT_EQ(shown, (Lines{
                       "B>REM echo stays on",
                       "B>B:",
                       "B>CD B:\\AREA0",
                       "B>DEL 4.KPX",
                       "File not found",
                       "B>DEL 3.KPX",
                       "B>REN 7.KPX 3.KPX",
                       "B>REN 8.KPX 1.KPX",
                       "Duplicate file name or file not found",
                       "B>DEL 8.KPX",
                       "Access denied",
                       "B>C:",
                       "C>CD C:\\AREA1",
                       "C>DEL 2.KPX",
                       "C>REN 6.KPX 2.KPX",
                       "C>REN 9.KPX 4.KPX",
                       "Duplicate file name or file not found",
                       "C>B:",
                       "B>CD \\AREA2",
                       "B>DEL 1.KPX",
                       "File not found",
                   }));
  EXPECT_EQ(outcome.unrenamed, 2);
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"1.KPX", "a1"}, {"3.KPX", "a7"}, {"8.KPX", "a8"}}));
  EXPECT_EQ(Contents(root_ / "AREA1"), (Files{{"2.KPX", "b6"}}));
  EXPECT_EQ(Contents(root_ / "AREA2"), (Files{{"2.KPX", "c2"}}));
  // The drive and directories end as the last lines left them, although those lines may have run
  // on other services.
  EXPECT_EQ(files_->CurrentDrive(), 'B');
  EXPECT_EQ(files_->CurrentDirectory('B'), "\\AREA2");
  EXPECT_EQ(files_->CurrentDirectory('C'), "\\AREA1");
  // What the areas changed is seen by the run's own services afterwards.
  EXPECT_TRUE(files_->Exists("B:\\AREA0\\3.KPX"));
  EXPECT_FALSE(files_->Exists("B:\\AREA0\\7.KPX"));
  EXPECT_FALSE(files_->Exists("C:\\AREA1\\6.KPX"));
}

// A DEL or REN line with more words than its command takes acts on none of
// them, but a word past those that names beyond its area keeps the script
// in order, as any such word does: every change goes through the run's own
// services, one after another.
TEST_P(AreaOrderTest, WordsPastWhatACommandTakesAreWeighedToo) {
  WriteHostFile(root_ / "AREA0" / "7.KPX", "a7");
  WriteHostFile(root_ / "AREA1" / "6.KPX", "b6");
  WriteHostFile(root_ / "SYS" / "RENALL.BAT", CrLfLines({
                                                  "ECHO OFF",
                                                  "B:",
                                                  "CD B:\\AREA0",
                                                  "REN 7.KPX 3.KPX",
                                                  "DEL 1.KPX 2.KPX ..\\AREA1\\6.KPX",
                                                  "C:",
                                                  "CD C:\\AREA1",
                                                  "REN 6.KPX 2.KPX",
                                              }));
  const auto [outcome, shown, changes] = RunCounted();
  // The two renames, under all three orders; a script split into areas would give 0. The DEL is
  // refused for its number of words and so changes nothing, and being no rename it adds nothing to
  // the unrenamed count.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(shown, (Lines{"B>ECHO OFF", "Invalid number of parameters"}));
  EXPECT_EQ(outcome.unrenamed, 0);
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"3.KPX", "a7"}}));
  EXPECT_EQ(Contents(root_ / "AREA1"), (Files{{"2.KPX", "b6"}}));
}

INSTANTIATE_TEST_SUITE_P(Orders, AreaOrderTest,
                         ::testing::Values(AreaOrder::kInOrder, AreaOrder::kSideBySide,
                                           AreaOrder::kInterleaved),
                         [](const ::testing::TestParamInfo<AreaOrder>& order) {
                           // Test names must be unique and made of letters and digits. There is no
                           // default case, so a compiler that checks enum switches can point out
                           // an order not handled here; the last one leaves the switch to reach
                           // the final return, which every path needs.
                           switch (order.param) {
                             case AreaOrder::kInOrder:
                               return std::string("InOrder");
                             case AreaOrder::kSideBySide:
                               return std::string("SideBySide");
                             case AreaOrder::kInterleaved:
                               break;
                           }
                           return std::string("Interleaved");
                         });

// The host file services with a rename that fails in a way the interpreter
// does not handle, and a record of the batch calls.
class FailingRenameFiles final : public FileServices {
 public:
  // The wrapped services are only referred to and must outlive this object.
  explicit FailingRenameFiles(FileServices& inner) : inner_(inner) {}
  void Open(int number, const Text& path, OpenMode mode) override {
    inner_.Open(number, path, mode);
  }
  void Close(int number) override { inner_.Close(number); }
  void CloseAll() override { inner_.CloseAll(); }
  bool IsOpen(int number) const override { return inner_.IsOpen(number); }
  std::size_t Read(int number, char* data, std::size_t size) override {
    return inner_.Read(number, data, size);
  }
  std::string_view ReadAhead(int number) override { return inner_.ReadAhead(number); }
  void Consume(int number, std::size_t count) override { inner_.Consume(number, count); }
  void Write(int number, std::string_view bytes) override { inner_.Write(number, bytes); }
  void Seek(int number, std::uint64_t position) override { inner_.Seek(number, position); }
  std::uint64_t Length(int number) override { return inner_.Length(number); }
  void Delete(const Text& path) override { inner_.Delete(path); }
  // Nothing is passed on, so the file keeps its name. The exception is not a RunError, the kind
  // the interpreter turns into a message, and so it leaves the run.
  void Rename(const Text&, const Text&) override { throw std::runtime_error("injected"); }
  void ChangeDirectory(const Text& path) override { inner_.ChangeDirectory(path); }
  bool Exists(const Text& path) override { return inner_.Exists(path); }
  std::optional<FileIdentity> Identify(const Text& path) override { return inner_.Identify(path); }
  void LockDirectory(const Text& directory) override { inner_.LockDirectory(directory); }
  void BeginBatch() override {
    // Counted before the call goes on, so a begin or end is recorded even if the inner services
    // fail in it.
    ++batches_begun;
    inner_.BeginBatch();
  }
  void EndBatch() override {
    ++batches_ended;
    inner_.EndBatch();
  }

  int batches_begun = 0;
  int batches_ended = 0;

 private:
  FileServices& inner_;
};

TEST_F(BatchStoreTest, TheBatchEndsEvenWhenAnErrorEscapes) {
  WriteHostFile(root_ / "AREA0" / "7.KPX", "seven");
  WriteHostFile(root_ / "AREA0" / "3.KPX", "three");
  WriteHostFile(root_ / "SYS" / "RENALL.BAT",
                CrLfLines({"ECHO OFF", "B:", "CD B:\\AREA0", "DEL 3.KPX", "REN 7.KPX 3.KPX",
                           "ECHO not reached"}));
  FailingRenameFiles files(*files_);
  // This wrapper offers file services only, so the shell part is given separately, straight from
  // the host services.
  HostCommandInterpreter interpreter(files, *files_, *console_);

  EXPECT_THROW(interpreter.Run(std::nullopt, "B:\\SYS\\RENALL"), std::runtime_error);

  // One begin and one end: the batch is closed while the exception passes through, and not a
  // second time.
  EXPECT_EQ(files.batches_begun, 1);
  EXPECT_EQ(files.batches_ended, 1);
  EXPECT_EQ(Screen(), (Lines{"B>ECHO OFF"}));
  // The DEL before the failing rename has taken effect and is not undone; ending the batch does
  // not roll anything back.
  EXPECT_EQ(Contents(root_ / "AREA0"), (Files{{"7.KPX", "seven"}}));
  // The script file was closed again: its number can be used at once.
  EXPECT_FALSE(files_->IsOpen(kBatchScriptFileNumber));
}

}  // namespace
}  // namespace dorozov
