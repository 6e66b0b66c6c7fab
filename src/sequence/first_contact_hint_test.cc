// The hint on standard error after the fatal ends a first run meets: what
// was looked for, where, and a pointer to --help; the screen output stays
// what it is without the hint.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "testing/fixtures.h"
#include "testing/tmux_session.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

const std::string kReportTail = " in line No line number in module DOROZOV  at address ";

// The screen output of a run that fails before the question: the banner,
// the configuration message, and the report line for `message`.
void ExpectEarlyReportScreen(const std::string& output, const std::string& message) {
  std::vector<std::string> lines = OutputLines(output);
  ASSERT_EQ(lines.size(), 6u) << output;
  EXPECT_EQ(lines[0], kBanner1);
  EXPECT_EQ(lines[1], kBanner2);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], kReading);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5].rfind(message + kReportTail, 0), 0u) << lines[5];
  EXPECT_EQ(lines[5].size(), message.size() + kReportTail.size() + 9) << lines[5];
}

// Standard error after a fatal end with `message`: the error's own line,
// then `hint`.
void ExpectErrorLineThenHint(const std::string& errors, const std::string& message,
                             const std::string& hint) {
  const std::size_t line_end = errors.find('\n');
  ASSERT_NE(line_end, std::string::npos) << errors;
  EXPECT_EQ(errors.rfind("dorozov: " + message, 0), 0u) << errors;
  EXPECT_EQ(errors.substr(line_end + 1), hint + "\n");
}

struct HintCase {
  std::string name;
  // Builds the situation below the directory; gives the environment.
  std::function<std::vector<std::string>(const TempDir&)> arrange;
  std::string message;   // the report's message
  bool before_question;  // the report follows the configuration message
  // The hint line, with "<dir>" for the run's directory.
  std::string hint;
};

std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>"))
    text.replace(at, 5, dir);
  return text;
}

// "データ" in Shift-JIS, as CONFIG.DAT names a directory.
const std::string kDataSjis = "\x83\x66\x81\x5B\x83\x5E";

// CONFIG.DAT of the worked example written with LF line ends alone.
void WriteLfConfiguration(const TempDir& dir) {
  std::string text = ConfigText(WorkedExampleStore());
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  WriteFileBytes(dir / "CONFIG.DAT", text);
}

std::vector<HintCase> HintCases() {
  return {
      {"missing CONFIG.DAT", [](const TempDir&) { return std::vector<std::string>{}; },
       "File not found", true,
       "dorozov: CONFIG.DAT not found: looked for <dir>/CONFIG.DAT. Run dorozov in the "
       "directory that holds the store's CONFIG.DAT; see dorozov --help."},
      {"missing area directory",
       [](const TempDir& dir) {
         BuildStore(dir.path(), WorkedExampleStore());
         fs::remove_all(dir / "AREA1");
         return std::vector<std::string>{};
       },
       "Path not found", false,
       "dorozov: directory B:\\AREA1 not found: looked for <dir>/AREA1 (drive B: is <dir>). "
       "Check the directory settings in CONFIG.DAT and DOROZOV_DRIVE_B; see dorozov --help."},
      {"missing system directory below a mapped drive",
       [](const TempDir& dir) {
         BuildStore(dir.path(), WorkedExampleStore());
         fs::create_directory(dir / "drive-b");
         return std::vector<std::string>{"DOROZOV_DRIVE_B=" + (dir / "drive-b")};
       },
       "Path not found", true,
       "dorozov: directory B:\\SYS not found: looked for <dir>/drive-b/SYS (drive B: is "
       "<dir>/drive-b). Check the directory settings in CONFIG.DAT and DOROZOV_DRIVE_B; see "
       "dorozov --help."},
      {"unmapped drive",
       [](const TempDir& dir) {
         BuildStore(dir.path(), WorkedExampleStore());
         return std::vector<std::string>{"DOROZOV_DRIVE_B=no-such-dir"};
       },
       "Device unavailable", true,
       "dorozov: drive B: is not available: DOROZOV_DRIVE_B names <dir>/no-such-dir, which is "
       "not a directory. Set DOROZOV_DRIVE_B to the host directory that is the root of B:; see "
       "dorozov --help."},
      {"missing area directory with a Japanese name",
       [](const TempDir& dir) {
         StoreSpec store = WorkedExampleStore();
         store.area_dirs[1] = "B:\\" + kDataSjis;
         BuildStore(dir.path(), store);
         fs::remove_all(HostDirFor(dir.path(), store.area_dirs[1]));
         return std::vector<std::string>{};
       },
       "Path not found", false,
       "dorozov: directory B:\\データ not found: looked for <dir>/データ (drive B: is <dir>). "
       "Check the directory settings in CONFIG.DAT and DOROZOV_DRIVE_B; see dorozov --help."},
      {"CONFIG.DAT with LF line ends",
       [](const TempDir& dir) {
         BuildStore(dir.path(), WorkedExampleStore());
         WriteLfConfiguration(dir);
         return std::vector<std::string>{};
       },
       "Input past end of file", true,
       "dorozov: CONFIG.DAT has LF line ends; it needs CR LF (for example: sed -i 's/$/\\r/' "
       "CONFIG.DAT)"},
      {"empty drive setting",
       [](const TempDir& dir) {
         BuildStore(dir.path(), WorkedExampleStore());
         return std::vector<std::string>{"DOROZOV_DRIVE_B="};
       },
       "Device unavailable", true,
       "dorozov: drive B: is not available: DOROZOV_DRIVE_B is empty. Set DOROZOV_DRIVE_B to "
       "the host directory that is the root of B:; see dorozov --help."},
  };
}

TEST(FirstContactHintTest, FatalEndsOfAFirstRunSayWhatWasLookedFor) {
  for (const HintCase& c : HintCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> environment = c.arrange(dir);
    ProgramResult result = RunInStore(dir.path(), "Y", environment);
    EXPECT_EQ(result.exit_code, 255);
    ExpectErrorLineThenHint(result.errors, c.message, Expand(c.hint, dir.path()));
    if (c.before_question) {
      ExpectEarlyReportScreen(result.output, c.message);
    } else {
      std::vector<std::string> lines = OutputLines(result.output);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().rfind(c.message + kReportTail, 0), 0u) << result.output;
    }
    EXPECT_EQ(result.output.find("dorozov:"), std::string::npos) << "the hint is not on screen";
  }
}

TEST(FirstContactHintTest, DryRunGivesTheSameHints) {
  for (const HintCase& c : HintCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir, scratch;
    std::vector<std::string> environment = c.arrange(dir);
    environment.push_back("TMPDIR=" + scratch.path());
    ProgramRun run{.directory = dir.path(), .arguments = {"--dry-run"}, .environment = environment};
    ProgramResult result = RunHeadless(run);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.errors, Expand(c.hint, dir.path()) + "\n");
    std::vector<std::string> lines = OutputLines(result.output);
    ASSERT_EQ(lines.size(), 2u) << result.output;
    EXPECT_EQ(lines[1].rfind("refused ", 0), 0u) << lines[1];
  }
}

// `utf8` in Shift-JIS, converted by the host's own iconv; empty when a
// character has no Shift-JIS form.
std::string HostShiftJis(std::string utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(utf8.size() * 2, '\0');
  char* in_ptr = utf8.data();
  char* out_ptr = out.data();
  std::size_t in_left = utf8.size(), out_left = out.size();
  const bool ok = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return ok ? out : "";
}

// A Shift-JIS locale made for the test below `dir`: the LOCPATH and LC_ALL
// settings that select it, or none when the host cannot make one.
std::optional<std::vector<std::string>> ShiftJisLocale(const TempDir& dir) {
  const std::string command = "localedef --no-warnings=ascii -f SHIFT_JIS -i ja_JP '" +
                              (dir / "ja_JP.SJIS") + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return std::vector<std::string>{"LOCPATH=" + dir.path(), "LC_ALL=ja_JP.SJIS"};
}

// In a Shift-JIS locale the whole hint is Shift-JIS: the DOS names and the
// host paths alike, not UTF-8 host paths beside Shift-JIS names.
TEST(FirstContactHintTest, AShiftJisLocaleGetsTheHintInShiftJis) {
  TempDir locale_dir;
  const std::optional<std::vector<std::string>> locale = ShiftJisLocale(locale_dir);
  if (!locale) GTEST_SKIP() << "localedef cannot make a Shift-JIS locale here";
  for (const HintCase& c : HintCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> environment = c.arrange(dir);
    environment.insert(environment.end(), locale->begin(), locale->end());
    ProgramResult result = RunInStore(dir.path(), "Y", environment);
    EXPECT_EQ(result.exit_code, 255);
    const std::string hint = HostShiftJis(Expand(c.hint, dir.path()));
    ASSERT_FALSE(hint.empty());
    ExpectErrorLineThenHint(result.errors, c.message, hint);
  }
}

// An index that is a symbolic link would be replaced by a regular file and
// the link's target left with the old index: the run refuses it before
// anything changes, with the link's name in the report.
TEST(FirstContactHintTest, AnIndexThatIsASymbolicLinkIsRefused) {
  TempDir dir, elsewhere;
  BuildStore(dir.path(), WorkedExampleStore());
  const std::string index = dir / "SYS/FILES.DAT";
  fs::rename(index, elsewhere / "FILES.DAT");
  fs::create_symlink(elsewhere / "FILES.DAT", index);
  const auto store_before = SnapshotTree(dir.path());
  const std::string target_before = ReadFileBytes(elsewhere / "FILES.DAT");
  for (const char* answer : {"Y", "N"}) {
    SCOPED_TRACE(answer);
    ProgramResult result = RunInStore(dir.path(), answer);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_NE(result.output.find("FILES.DAT is a symbolic link" + kReportTail), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find(kQuestion), std::string::npos) << "refused before the question";
    EXPECT_TRUE(fs::is_symlink(index));
    EXPECT_EQ(SnapshotTree(dir.path()), store_before);
    EXPECT_EQ(ReadFileBytes(elsewhere / "FILES.DAT"), target_before);
  }
}

// Other fatal ends, also ones for a missing file or directory met later,
// add nothing on standard error.
TEST(FirstContactHintTest, OtherFatalEndsAddNothing) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(const TempDir&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"numbers not ascending",
       [](const TempDir& dir) {
         StoreSpec store = WorkedExampleStore();
         store.entries[3].entry_number = "   2";
         BuildStore(dir.path(), store);
         return std::vector<std::string>{};
       },
       "Entry numbers not ascending at record 5"},
      {"CONFIG.DAT with CR LF but without its marker lines",
       [](const TempDir& dir) {
         WriteFileBytes(dir / "CONFIG.DAT", "NAME=SAMPLE\r\nNOTE=a\nb\r\n");
         return std::vector<std::string>{};
       },
       "Input past end of file"},
      {"new index gone before its rename",
       [](const TempDir& dir) {
         BuildStore(dir.path(), WorkedExampleStore());
         return std::vector<std::string>{
             RecordingInterpreter(dir.path(), dir / "SYS", "mv SYS/FILES.TMP SYS/KEPT.TMP")};
       },
       "Unfinished run: B:\\SYS\\FILES.DAT is not the file the unfinished sort recorded "
       "(FILES.TMP is gone, and it is not the new index recorded)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ProgramResult result = RunInStore(dir.path(), "Y", c.arrange(dir));
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_NE(result.output.find(c.message + kReportTail), std::string::npos) << result.output;
    // The error's own line and the run's summary; no hint.
    std::string hints;
    for (const std::string& line : OutputLines(result.errors)) {
      if (!line.starts_with("dorozov: " + c.message) && !line.starts_with("dorozov: kept ") &&
          !line.starts_with("dorozov: the sort stopped") &&
          !line.starts_with("dorozov: the unfinished sort was left as it is"))
        hints += line + "\n";
    }
    EXPECT_EQ(hints, "");
  }
}

// In a terminal the error's line and the hint come after the key wait, once
// the screen is given back, on the rows below the program's last line; the
// screen above them is the one a run without them shows.
TEST(FirstContactHintTest, InATerminalTheHintFollowsTheRestoredScreen) {
  TempDir dir;
  TmuxSession tmux({"cd '" + dir.path() + "' && '" DOROZOV_BINARY "'"});
  const std::string hit_any_key = "Hit any key to return to system";
  ASSERT_TRUE(tmux.WaitForText(hit_any_key)) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("dorozov:"), std::string::npos) << tmux.Screen();
  const std::vector<std::string> waiting = tmux.Rows();
  bool shown = false;
  for (int i = 0; i < 50 && !shown; ++i) {
    tmux.SendText("x");
    shown = tmux.WaitForText("dorozov: CONFIG.DAT", std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(shown) << tmux.Screen();
  const std::vector<std::string> after = tmux.Rows();
  ASSERT_GE(after.size(), 10u);
  for (std::size_t row = 0; row < 8; ++row) EXPECT_EQ(after[row], waiting[row]) << row + 1;
  EXPECT_EQ(after[8].rfind("dorozov: File not found (CONFIG.DAT)", 0), 0u) << tmux.Screen();
  EXPECT_EQ(after[9].rfind("dorozov: CONFIG.DAT not found: looked for " + dir.path(), 0), 0u)
      << tmux.Screen();
}

}  // namespace
}  // namespace dorozov::testing
