/*
 * Tests the console through four set-ups, from the outside in. Tmux sessions run the demo program
 * on a terminal and read back rows, colours, cursor and exit status; shell redirects run it with
 * its output in a file; pipes and a pseudo-terminal hold a HostConsole inside the test process
 * itself. The in-process tests touch state of the whole process, such as signal actions, TERM and
 * the file size limit, so checks for restored settings come after the console's scope has closed.
 * Tests that type wait for the expected text first, because the terminal and the program run on
 * their own time.
 */
#include "console/host_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sjis_codec.h"
#include "testing/tmux_session.h"

namespace dorozov {
namespace {

using namespace std::chrono_literals;

// CONSOLE_DEMO is a macro from the build that must expand to a string. Some tests paste the value
// unquoted into shell commands, so the path must hold no spaces or shell characters.
const std::string kDemo = CONSOLE_DEMO;
const std::string kBanner1 = "ＺＯＲＶＩ  高速ソートプログラム  Version 1.0";
const std::string kBanner2 = std::string(20, ' ') + "(C) Demo Console Works";
// It takes 32 columns: 13 double-width characters make 26, and "(Y/N):" adds 6. The cursor checks
// count from this 32, so a change of wording must change them too.
const std::string kPrompt = "ソートを開始していいですか(Y/N):";

// Turns a UTF-8 literal into the Shift-JIS bytes the console takes and returns, so expected texts
// can be written readably in the tests.
std::string Sjis(const std::string& utf8) { return Utf8ToSjis(utf8); }

// Two capital hex digits for a byte, without separators: "yes" gives 796573, the form in which the
// demo prints the answer it read.
std::string Hex(const std::string& bytes) {
  std::string hex;
  char piece[4];
  // The unsigned type matters: as a signed char, a byte above 7F would be widened to a negative
  // int and print as eight digits, of which the buffer holds three.
  for (unsigned char c : bytes) {
    std::snprintf(piece, sizeof piece, "%02X", c);
    hex += piece;
  }
  return hex;
}

// The demo under tmux on an 80 x 25 terminal (or the size asked for).
class TerminalTest : public ::testing::Test {
 protected:
  static TmuxSession::Options Size(int rows) {
    TmuxSession::Options options;
    options.rows = rows;
    return options;
  }
  // Polls until the key wait has begun: it shows the cursor, which is
  // hidden while the program works. Keys sent before are discarded.
  static bool WaitForKeyWait(const TmuxSession& tmux) {
    // The text alone is not enough, as it can be on the screen before the wait has begun. The
    // cursor flag is therefore polled as a second condition, for up to 10 seconds.
    if (!tmux.WaitForText("Hit any key to return to system")) return false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (tmux.Format("#{cursor_flag}") != "1") {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Waits for the session's command to end and returns its exit status.
  static int ExitStatusOf(const TmuxSession& tmux) {
    EXPECT_TRUE(tmux.WaitForExit()) << tmux.Screen();
    // A missing status becomes -1, which no real exit status (0 to 255) equals, so the caller's
    // comparison fails instead of passing by accident.
    return tmux.ExitStatus().value_or(-1);
  }
};

TEST_F(TerminalTest, BannerStaysWhileWindowScrolls) {
  TmuxSession tmux({kDemo, "lines", "30"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  const std::vector<std::string> rows = tmux.Rows();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], kBanner1);
  EXPECT_EQ(rows[1], kBanner2);
  for (int row = 3; row <= 24; ++row) {
    // Rows() is indexed from 0 while the tests, Row() and the cursor count from 1, hence the minus
    // one.
    EXPECT_EQ(rows[static_cast<std::size_t>(row - 1)], "line " + std::to_string(row + 6));
  }
  EXPECT_EQ(rows[24], "");
  EXPECT_EQ(tmux.Format("#{history_size}"), "0") << "no row went into the scrollback";
}

// Lines faster than the screen updates are held back; the last of them
// shows although only break checks follow, without waiting for an end.
TEST_F(TerminalTest, StreamedLinesAllShowWhileTheProgramGoesOn) {
  TmuxSession tmux({kDemo, "stream", "500"});
  ASSERT_TRUE(tmux.WaitForText("line 500"));
  // The demo must still be running here. Otherwise the output at its end could have brought out
  // the held lines and the test would prove nothing.
  EXPECT_FALSE(tmux.IsDead());
  const std::vector<std::string> rows = tmux.Rows();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], kBanner1);
  for (int row = 3; row <= 24; ++row) {
    // Rows 3 to 24 hold the last 22 lines: 3 + 476 = 479 up to 24 + 476 = 500.
    EXPECT_EQ(rows[static_cast<std::size_t>(row - 1)], "line " + std::to_string(row + 476));
  }
  tmux.SendKeys({"C-c"});
  EXPECT_EQ(ExitStatusOf(tmux), 0);
}

// The same for lines given whole to WriteLine, which reach the screen in
// runs: every row the terminal shows is the one the lines leave, for runs
// that scroll the window many times and for one shorter than the window.
TEST_F(TerminalTest, LinesGivenWholeShowAsTheyWouldOneByOne) {
  for (const int count : {500, 7}) {
    SCOPED_TRACE(std::to_string(count) + " lines");
    TmuxSession tmux({kDemo, "runs", std::to_string(count)});
    ASSERT_TRUE(tmux.WaitForText("line " + std::to_string(count)));
    const std::vector<std::string> rows = tmux.Rows();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], kBanner1);
    for (int row = 3; row <= 24; ++row) {
      const int line = count >= 22 ? row + count - 24 : row - 3;
      EXPECT_EQ(rows[static_cast<std::size_t>(row - 1)], line == 0 ? "blinking"
                                                         : line > count
                                                             ? ""
                                                             : "line " + std::to_string(line))
          << "row " << row;
    }
    tmux.SendKeys({"C-c"});
    EXPECT_EQ(ExitStatusOf(tmux), 0);
  }
}

// Eighty single-width characters fill a row exactly, and the line end after them must not add an
// empty one. After 79 characters a double-width one has only column 80 left, so it moves whole to
// the next row.
TEST_F(TerminalTest, WrapAndDoubleByteCharacterAtColumn80) {
  TmuxSession tmux({kDemo, "wrap"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[2], std::string(80, 'A')) << "80 columns and a line end take one row";
  EXPECT_EQ(rows[3], std::string(79, 'B')) << "column 80 stays blank";
  EXPECT_EQ(rows[4], "漢字");
  EXPECT_EQ(rows[5], "end");
}

TEST_F(TerminalTest, BlinkingAttributeIsVisible) {
  TmuxSession tmux({kDemo, "blink"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  // The second argument asks for the row with its escape sequences. SGR code 5 switches blinking
  // on, so it must be absent from the white row and stand before the text in the blinking one.
  const std::string white = tmux.Row(3, true);
  const std::string blinking = tmux.Row(4, true);
  EXPECT_EQ(white.find("\x1b[5m"), std::string::npos) << white;
  const std::size_t blink = blinking.find("\x1b[5m");
  ASSERT_NE(blink, std::string::npos) << blinking;
  EXPECT_LT(blink, blinking.find("ソート中です"));
}

// The colours of every character shown, as "fg/bg" SGR codes, from rows
// captured with their attributes.
std::vector<std::string> CharacterColours(const std::vector<std::string>& rows) {
  std::vector<std::string> colours;
  // 39 and 49 are the SGR codes for the terminal's default colours. Text printed before a colour
  // is set is thus reported as "39/49" and fails a check for "37/40".
  std::string foreground = "39";
  std::string background = "49";
  // The colours carry over from one row to the next, as a captured row need not repeat a code that
  // is still in force.
  for (const std::string& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (row[i] != '\x1b') {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a kanji of three
        // bytes adds one entry, not three.
        if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80)
          colours.push_back(foreground + "/" + background);
        continue;
      }
      // An escape is taken to be an SGR sequence ending in "m". The two bytes of its introducer
      // are skipped and the rest is split at the semicolons: "5;37;40" ignores the 5 and sets
      // foreground 37 and background 40.
      const std::size_t end = row.find('m', i);
      std::stringstream codes(row.substr(i + 2, end - i - 2));
      for (std::string code; std::getline(codes, code, ';');) {
        if (code.empty() || code == "0") {
          foreground = "39";
          background = "49";
        } else if (code.size() == 2 && (code[0] == '3')) {
          foreground = code;
        } else if (code.size() == 2 && (code[0] == '4')) {
          background = code;
        }
      }
      // Moves to the closing "m"; the loop's own step then goes past it, so the codes are not
      // counted as characters.
      i = end;
    }
  }
  return colours;
}

// A light terminal theme must not show light grey on white: every
// character has an explicit background, also after a scroll, in blinking
// white, and after the system's output.
TEST_F(TerminalTest, EveryCharacterIsWhiteOnBlack) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{kDemo, "blink"}, {kDemo, "lines", "30"}, {kDemo, "report"}}) {
    TmuxSession tmux(command);
    // The report ends in a key wait and does not exit by itself, so its screen is read while it
    // waits. The other two commands are read after they have ended.
    if (command[1] == "report") {
      ASSERT_TRUE(WaitForKeyWait(tmux));
    } else {
      ASSERT_EQ(ExitStatusOf(tmux), 0);
    }
    const std::vector<std::string> colours = CharacterColours(tmux.Rows(true));
    // Without this an empty capture would pass, since the loop below would have nothing to
    // compare.
    ASSERT_FALSE(colours.empty());
    for (std::size_t i = 0; i < colours.size(); ++i) {
      ASSERT_EQ(colours[i], "37/40") << command[1] << ", character " << i;
    }
  }
}

// Output of the system is not bound to the window. With window 1 on row 3, window 23 stands on row
// 25; three scrolls of all 25 rows then carry window 2 from row 4 to row 1 and push both banner
// rows and window 1 off the top.
TEST_F(TerminalTest, SystemLineEndOnRow25ScrollsWholeScreen) {
  TmuxSession tmux({kDemo, "system", "2"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[0], "window 2") << "the banner scrolled away";
  EXPECT_EQ(rows[21], "window 23");
  EXPECT_EQ(rows[22], "system 1");
  EXPECT_EQ(rows[23], "system 2");
  EXPECT_EQ(tmux.Format("#{history_size}"), "0") << "no row went into the scrollback";
}

TEST_F(TerminalTest, ReadLineEchoesAndEdits) {
  TmuxSession tmux({kDemo, "ask"});
  ASSERT_TRUE(tmux.WaitForText(kPrompt));
  tmux.SendText("ab漢");
  // Waiting for the echo shows that the kanji has been read before Backspace is sent to remove it.
  ASSERT_TRUE(tmux.WaitForText(kPrompt + "ab漢"));
  tmux.SendKeys({"BSpace", "Left", "Up"});  // the kanji goes as a unit; arrows do nothing
  tmux.SendText("字ｱ😀");                    // no Shift-JIS counterpart for the last one
  ASSERT_TRUE(tmux.WaitForText(kPrompt + "ab字ｱ〓")) << tmux.Screen();
  // Ctrl+H erases like Backspace. The two of them take the substitute character and the half-width
  // kana, leaving "ab字" for the y that follows.
  tmux.SendKeys({"C-h", "C-h"});
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText(kPrompt + "ab字y"));
  // The cursor is a pair of row and column, both from 1. After the 32 columns of the prompt,
  // "ab字y" takes 2 + 2 + 1 = 5, so the cursor stands on column 38.
  EXPECT_EQ(tmux.Cursor(), (std::pair<int, int>{3, 32 + 5 + 1}));
  tmux.SendKeys({"Enter"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[2], kPrompt + "ab字y");
  EXPECT_EQ(rows[3], "text=[ab字y] hex=" + Hex(Sjis("ab字y")) + " end=enter");
}

TEST_F(TerminalTest, ReadLineKeepsKeysTypedAhead) {
  // Typed before the question is asked: kept in the queue, not echoed by
  // the terminal, and read by the question.
  TmuxSession tmux({"sh", "-c", "sleep 0.5; exec " + kDemo + " ask"});
  tmux.SendText("n");
  tmux.SendKeys({"Enter"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  EXPECT_EQ(tmux.Row(3), kPrompt + "n");
  EXPECT_EQ(tmux.Row(4), "text=[n] hex=6E end=enter");
}

TEST_F(TerminalTest, ReadLineStopsAtByteLimit) {
  // The limit of 3 counts Shift-JIS bytes, not characters: "a" takes one and the kanji two, so b
  // and c are refused and not echoed either. Enter still ends the line when it is full.
  TmuxSession tmux({kDemo, "ask", "3"});
  ASSERT_TRUE(tmux.WaitForText(kPrompt));
  tmux.SendText("a漢bc");
  tmux.SendKeys({"Enter"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  EXPECT_EQ(tmux.Row(3), kPrompt + "a漢");
  EXPECT_EQ(tmux.Row(4), "text=[a漢] hex=" + Hex(Sjis("a漢")) + " end=enter");
}

TEST_F(TerminalTest, BreakAtReadLineLeavesCursorAfterTypedText) {
  TmuxSession tmux({kDemo, "ask"});
  ASSERT_TRUE(tmux.WaitForText(kPrompt));
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText(kPrompt + "y"));
  tmux.SendKeys({"C-c"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  // The break text goes on the same row directly after what was typed, and the demo still gets the
  // partial text, marked as ended by the break.
  EXPECT_EQ(tmux.Row(3), kPrompt + "y*Break*");
  EXPECT_EQ(tmux.Row(4), "text=[y] hex=79 end=break");
}

// The keyboard has no quit or suspend key: Ctrl+\ is the break key and
// Ctrl+Z is a key like any other control key.
TEST_F(TerminalTest, QuitAndSuspendKeysAtTheQuestion) {
  struct Case {
    const char* key;
    std::string row3;
    std::string row4;
  };
  const Case cases[] = {
      {"C-\\", kPrompt + "y*Break*", "text=[y] hex=79 end=break"},
      {"C-z", kPrompt + "y", "text=[y] hex=79 end=enter"},
  };
  for (const Case& c : cases) {
    TmuxSession tmux({kDemo, "ask"});
    ASSERT_TRUE(tmux.WaitForText(kPrompt));
    tmux.SendText("y");
    ASSERT_TRUE(tmux.WaitForText(kPrompt + "y"));
    tmux.SendKeys({c.key});
    // The break key ends the demo by itself. Ctrl+Z must leave the question open, so after 300 ms
    // without an exit Enter is sent to finish it; a demo that had been stopped would not react and
    // the status check would fail.
    if (!tmux.WaitForExit(300ms)) tmux.SendKeys({"Enter"});
    ASSERT_EQ(ExitStatusOf(tmux), 0) << c.key;
    EXPECT_EQ(tmux.Row(3), c.row3) << c.key;
    EXPECT_EQ(tmux.Row(4), c.row4) << c.key;
  }
}

// The terminal's line mode as stty reports it: "icanon" or "-icanon".
std::string LineMode(const TmuxSession& tmux) {
  // stty reports on the terminal that is its standard input, so the redirect makes it look at the
  // pane and not at the terminal the test runs in. The optional minus in the pattern keeps the two
  // modes apart, and the result is empty if nothing could be run.
  const std::string command =
      "stty -a < " + tmux.Format("#{pane_tty}") + " | grep -o -- '-\\?icanon' | head -n 1";
  std::string mode;
  if (FILE* stty = popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, stty) != nullptr) mode += buffer;
    pclose(stty);
  }
  while (!mode.empty() && mode.back() == '\n') mode.pop_back();
  return mode;
}

// Returns the first child listed by the kernel, or nothing when the process is gone or has no
// child at this moment. Call it only once the child is known to have started.
std::optional<int> ChildOf(int parent) {
  const std::string id = std::to_string(parent);
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  int pid = 0;
  if (!(children >> pid)) return std::nullopt;
  return pid;
}

// The state letter of a process in /proc (R, S, T for stopped, ...).
char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state comes two places after the name, which stands in parentheses and may hold spaces or
  // parentheses itself. Hence the search for the last one: in "12 (a) b) T 1" the letter is T. A
  // process that is gone gives "?".
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Whatever reached the terminal while the program was stopped, or before
// its size changed, is drawn over with the whole screen afterwards.
TEST_F(TerminalTest, StopAndSizeChangeRedrawTheWholeScreen) {
  const char* const kinds[] = {"stop", "resize"};
  for (const std::string kind : kinds) {
    // As a job of its own: a process group without a parent outside it
    // (as under the pane's shell) would not be stopped by SIGTSTP at all.
    TmuxSession tmux({kDemo, "job", "ask"});
    ASSERT_TRUE(tmux.WaitForText(kPrompt));
    tmux.SendText("y");
    ASSERT_TRUE(tmux.WaitForText(kPrompt + "y"));
    // The pane's shell, then the job's parent, then the job.
    const std::optional<int> job = ChildOf(std::stoi(tmux.Format("#{pane_pid}")));
    ASSERT_TRUE(job.has_value());
    const std::optional<int> pid = ChildOf(*job);
    ASSERT_TRUE(pid.has_value());
    if (kind == "stop") {
      // The signal is sent directly, since Ctrl+Z typed at the question is only a key there and
      // would not stop the job.
      ASSERT_EQ(kill(*pid, SIGTSTP), 0);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      // Stopping happens some time after kill returns, so the state is polled before the terminal
      // is examined.
      while (ProcessState(*pid) != 'T' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_EQ(ProcessState(*pid), 'T');
      EXPECT_EQ(LineMode(tmux), "icanon") << "the terminal is given back while stopped";
      EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    }
    // Resets the attributes, goes to the top left, clears the screen and writes a text, all
    // without the program's knowledge. Since the banner is then checked to be gone, its return
    // below can only come from a redraw.
    tmux.WriteToTerminal("\x1b[0m\x1b[H\x1b[2Jother output");
    ASSERT_TRUE(tmux.WaitForText("other output"));
    EXPECT_EQ(tmux.Screen().find(kBanner1), std::string::npos);
    if (kind == "stop") {
      ASSERT_EQ(kill(*pid, SIGCONT), 0);
    } else {
      tmux.Resize(100, 30);
    }
    ASSERT_TRUE(tmux.WaitForText(kBanner1)) << kind << ":\n" << tmux.Screen();
    EXPECT_EQ(tmux.Screen().find("other output"), std::string::npos) << kind;
    EXPECT_EQ(tmux.Row(2), kBanner2) << kind;
    EXPECT_EQ(tmux.Row(3), kPrompt + "y") << kind;
    // After the prompt's 32 columns and the one typed letter the cursor belongs on column 34, also
    // on the larger terminal.
    EXPECT_EQ(tmux.Cursor(), (std::pair<int, int>{3, 32 + 1 + 1})) << kind;
    EXPECT_EQ(LineMode(tmux), "-icanon") << kind;
    // Completes the "y" typed before the interruption to "yes", which shows that the question went
    // on with its text intact.
    tmux.SendText("es");
    tmux.SendKeys({"Enter"});
    ASSERT_EQ(ExitStatusOf(tmux), 0) << kind;
    EXPECT_EQ(tmux.Row(4), "text=[yes] hex=796573 end=enter") << kind;
  }
}

TEST_F(TerminalTest, BreakWhileWorkingAndKeyWait) {
  TmuxSession tmux({kDemo, "break"});
  ASSERT_TRUE(tmux.WaitForText("working 3"));
  tmux.SendText("abc");  // typed while the program works: neither shown nor counted
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(WaitForKeyWait(tmux));
  const std::vector<std::string> rows = tmux.Rows();
  // The loop has no bound of its own; it ends because WaitForKeyWait has just seen this text on
  // the screen.
  std::size_t hit = 0;
  while (rows[hit].find("Hit any key") == std::string::npos) ++hit;
  // The rows above are indexed with hit - 1 and hit - 2, which would wrap around for an unsigned
  // index that is too small.
  ASSERT_GE(hit, 3u);
  EXPECT_EQ(rows[hit - 1], "*Break*");
  EXPECT_EQ(rows[hit - 2].rfind("working ", 0), 0u) << rows[hit - 2];
  EXPECT_EQ(tmux.Screen().find("abc"), std::string::npos);
  tmux.SendKeys({"C-c"});  // the break key does not end the key wait
  // An expected timeout: the keys typed during the work and the second break key have 700 ms to
  // end the wait wrongly.
  EXPECT_FALSE(tmux.WaitForExit(700ms)) << "typed-ahead keys or the break key ended the wait";
  tmux.SendText("x");
  EXPECT_EQ(ExitStatusOf(tmux), 0);
  // This works because no other text expected on this screen contains an x.
  EXPECT_EQ(tmux.Screen().find("x"), std::string::npos) << "the key is not shown";
}

TEST_F(TerminalTest, ReportAndKeyWaitLayout) {
  TmuxSession tmux({kDemo, "report"});
  ASSERT_TRUE(WaitForKeyWait(tmux));
  tmux.SendKeys({"Enter"});
  // The report ends the demo with status 255, the same as in the run with its output in a file.
  ASSERT_EQ(ExitStatusOf(tmux), 255);
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[2], "before the report");
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4],
            "File not found in line No line number in module DOROZOV  at address 0000:0000");
  EXPECT_EQ(rows[5], "");
  EXPECT_EQ(rows[6], "Hit any key to return to system");
}

TEST_F(TerminalTest, TerminalRestoredAndShellFollowsLastLine) {
  // stty -g prints all settings as one string, so equal strings before and after mean that nothing
  // was left changed. The demo's status is saved at once, because the next command would overwrite
  // it.
  const std::string script = "before=$(stty -g); " + kDemo +
                             " lines 3; status=$?; after=$(stty -g); "
                             "[ \"$before\" = \"$after\" ] && echo MODES-KEPT; echo STATUS=$status";
  TmuxSession tmux({"sh", "-c", script});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[4], "line 3");
  // The shell's first output comes on the row right after the last line, so leaving the console
  // neither clears the screen nor adds an empty row.
  EXPECT_EQ(rows[5], "MODES-KEPT");
  EXPECT_EQ(rows[6], "STATUS=0");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1") << "cursor visible again";
  EXPECT_EQ(tmux.Row(7, true).find("\x1b[5m"), std::string::npos);
}

TEST_F(TerminalTest, ShortTerminalMakesSetWindowFail) {
  // One row short of the 25 the window needs. The banner still appears since it comes before the
  // window is set, and the failure ends the demo with status 5 before its first line.
  TmuxSession tmux({kDemo, "lines", "3"}, Size(24));
  ASSERT_EQ(ExitStatusOf(tmux), 5);
  const std::string screen = tmux.Screen();
  EXPECT_NE(screen.find(kBanner1), std::string::npos);
  EXPECT_NE(screen.find("Illegal function call"), std::string::npos);
  EXPECT_EQ(screen.find("line 1"), std::string::npos);
  EXPECT_NE(screen.find("has 80 x 24 characters (columns x rows); it needs 80 x 25"),
            std::string::npos)
      << screen;
}

TEST_F(TerminalTest, SuspendHandsOverCookedTerminalAndResumeRedraws) {
  TmuxSession tmux({kDemo, "suspend"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  EXPECT_EQ(tmux.Row(3), "before the host program");
  // The host program sees line mode, as it would when started from a shell. Its own output is gone
  // afterwards because the resumed console draws its screen over it.
  EXPECT_EQ(tmux.Row(4), "host saw icanon");
  EXPECT_EQ(tmux.Screen().find("HOST-OUTPUT"), std::string::npos) << tmux.Screen();
  EXPECT_EQ(tmux.Row(1), kBanner1);
}

TEST_F(TerminalTest, InputFromPipeIsEchoedOnScreen) {
  // A pipe has no echo of its own, so the console must show the answer itself. Carriage return and
  // line feed count as one line end, and neither ends up in the text.
  TmuxSession tmux({"sh", "-c", "printf 'yes\\r\\n' | " + kDemo + " ask"});
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  EXPECT_EQ(tmux.Row(3), kPrompt + "yes");
  EXPECT_EQ(tmux.Row(4), "text=[yes] hex=796573 end=enter");
}

TEST_F(TerminalTest, OutputToFileReadsTerminalInCookedMode) {
  const std::string out = ::testing::TempDir() + "console-cooked-" + std::to_string(getpid());
  TmuxSession tmux({"sh", "-c", kDemo + " ask > " + out});
  tmux.SendText("y漢");
  tmux.SendKeys({"BSpace", "Enter"});  // the terminal's own line editing
  ASSERT_EQ(ExitStatusOf(tmux), 0);
  std::ifstream in(out, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::remove(out.c_str());
  // The file gets the answer and a line end from the console, although the terminal has echoed the
  // typed text already. Without them the prompt and the next line would run together in the file.
  EXPECT_NE(text.str().find(kPrompt + "y\ntext=[y] hex=79 end=enter\n"), std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(tmux.Row(1), "y") << "echoed by the terminal";
}

// Output and input that are not a terminal.
class PlainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("console-plain-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Runs the demo with standard input and output redirected by the shell.
  int RunDemo(const std::string& redirects, const std::string& args) {
    const std::string command = "LC_ALL=C.UTF-8 " + kDemo + " " + args + " " + redirects;
    const int status = std::system(command.c_str());
    // Gives -1 when the shell did not exit normally, so that case cannot be taken for an expected
    // status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::path dir_;
};

TEST_F(PlainTest, OutputToFileIsWholeLinesWithoutEscapes) {
  ASSERT_EQ(RunDemo("> " + Path("out") + " < /dev/null", "wrap"), 0);
  // Without a screen there is no column 80 to wrap at: the kanji stay on the line of the 79 B's,
  // and the 80 A's get just the line end that was written.
  const std::string expected = kBanner1 + "\n" + kBanner2 + "\n" + std::string(80, 'A') + "\n" +
                               std::string(79, 'B') + "漢字\nend\n";
  EXPECT_EQ(Contents(Path("out")), expected);
}

TEST_F(PlainTest, ReportGoesToOutputWithoutKeyWait) {
  // Input from a terminal would still not make the key wait happen.
  ASSERT_EQ(RunDemo("> " + Path("out") + " < /dev/null", "report"), 255);
  const std::string out = Contents(Path("out"));
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("before the report\n\nFile not found in line No line number in module "
                     "DOROZOV  at address 0000:0000\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Hit any key"), std::string::npos);
}

TEST_F(PlainTest, WindowScrollingLinesAreAllWritten) {
  ASSERT_EQ(RunDemo("> " + Path("out") + " < /dev/null", "lines 40"), 0);
  const std::string out = Contents(Path("out"));
  EXPECT_EQ(out.rfind(kBanner1 + "\n", 0), 0u);
  EXPECT_NE(out.find("\nline 1\n"), std::string::npos);
  EXPECT_NE(out.find("\nline 40\n"), std::string::npos);
}

// An in-process console on pipes.
class PipeConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(input_), 0);
    ASSERT_EQ(pipe(output_), 0);
    // Output() reads until nothing is left. As the write end stays open in this same process, a
    // blocking read would then wait forever instead of returning.
    fcntl(output_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    for (int fd : {input_[0], input_[1], output_[0], output_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void Feed(const std::string& bytes) {
    // Feeding and reading happen on one thread, so the bytes must fit into the pipe's buffer
    // before the console reads any of them.
    ASSERT_EQ(write(input_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void EndInput() {
    // A reader sees the end of input only when the write end is closed. The -1 keeps TearDown from
    // closing the number again.
    close(input_[1]);
    input_[1] = -1;
  }
  std::string Output() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(output_[0], buffer, sizeof buffer);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }
  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
};

TEST_F(PipeConsoleTest, ReadLineEndings) {
  using End = KeyboardLine::End;
  // Line feed, carriage return and the pair of them each end one line, while two carriage returns
  // after "ef" end two, the second empty. Byte 03 is the break key and ends "gh". E6 opens a
  // sequence of three bytes that "y" cannot continue, so it is replaced and the "y" kept.
  Feed("yes\nab\r\ncd\ref\r\rgh\x03ij\n漢字\n\xE6y\nlast");
  EndInput();
  HostConsole console(input_[0], output_[1]);
  const std::string replaced(kReplacementSjis);
  const std::vector<std::pair<std::string, End>> expected = {
      {"yes", End::kEnter},
      {"ab", End::kEnter},
      {"cd", End::kEnter},
      {"ef", End::kEnter},
      {"", End::kEnter},
      {"gh", End::kBreak},
      {"ij", End::kEnter},
      {Sjis("漢字"), End::kEnter},
      {replaced + "y", End::kEnter},  // a malformed byte is not lost
      {"last", End::kEndOfInput},     // without a line end it is no answer
      {"", End::kEndOfInput}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const KeyboardLine line = console.ReadLine(255);
    EXPECT_EQ(line.text, expected[i].first) << "line " << i;
    EXPECT_EQ(line.end, expected[i].second) << "line " << i;
  }
}

TEST_F(PipeConsoleTest, LineReadIsEchoedAndLimited) {
  Feed("abcdef\n");
  EndInput();
  HostConsole console(input_[0], output_[1]);
  console.Write("Q:");
  const KeyboardLine line = console.ReadLine(4);
  EXPECT_EQ(Output(), "Q:");  // the question was out before the wait
  console.LineEnd();
  console.Flush();
  // Four bytes are allowed, so "ef" is dropped from the answer, from the echo and from the screen.
  // The line feed that ended the input is not echoed; the one in the output comes from LineEnd.
  EXPECT_EQ(line.text, "abcd");
  EXPECT_EQ(Output(), "abcd\n");
  EXPECT_EQ(console.screen().RowText(1), "Q:abcd");
}

// Lines written in a burst are held; a refresh after the interval writes
// them although no further output or wait follows. Taking the break request
// writes nothing.
TEST_F(PipeConsoleTest, HeldLinesGoOutAtARefreshAfterTheInterval) {
  HostConsole console(input_[0], output_[1]);
  for (int i = 1; i <= 3; ++i) console.WriteLine("line " + std::to_string(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(console.TakeBreakRequest());
  std::string shown = Output();
  EXPECT_EQ(shown.find("line 3"), std::string::npos) << shown;
  console.Refresh();
  EXPECT_EQ(shown + Output(), "line 1\nline 2\nline 3\n");
}

// Lines given to WriteLine reach the screen in the attribute, at the place
// and before the output they were given with, whatever follows them: the
// console's screen is the model fed the same calls one by one.
TEST_F(PipeConsoleTest, LinesReachTheScreenInTheOrderAndAttributeTheyWereGiven) {
  HostConsole console(input_[0], output_[1]);
  ScreenModel expected;
  constexpr auto kWindow = ScreenModel::Scope::kWindow;
  constexpr auto kWholeScreen = ScreenModel::Scope::kWholeScreen;
  TextAttribute attribute = TextAttribute::kWhite;
  // Feeds the same line to the console and to the model. The attribute is captured by reference,
  // so a later change to it applies to the lines after it.
  const auto lines = [&](int count, const std::string& text) {
    for (int i = 0; i < count; ++i) {
      const std::string line = text + " " + std::to_string(i);
      console.WriteLine(line);
      expected.Write(line, attribute, kWindow);
      expected.LineEnd(attribute, kWindow);
    }
  };
  // Compares all cells and the cursor. Reading the screen must bring in lines the console still
  // holds, as most of these checks come without a flush before them.
  const auto same = [&](const std::string& after) {
    const ScreenModel& screen = console.screen();
    for (int r = 1; r <= ScreenModel::kRows; ++r) {
      for (int c = 1; c <= ScreenModel::kColumns; ++c)
        ASSERT_EQ(screen.Cell(r, c), expected.Cell(r, c)) << after << ": " << r << "," << c;
    }
    ASSERT_EQ(screen.cursor(), expected.cursor()) << after;
  };
  console.Clear();
  expected.Clear(attribute);
  EXPECT_TRUE(console.SetWindow(3, 25));
  expected.SetWindow(3, 25);
  // More lines than the 23 rows of the window, so this run has to scroll as well as write.
  lines(40, "first");
  console.SetAttribute(TextAttribute::kBlinkingWhite);
  attribute = TextAttribute::kBlinkingWhite;
  lines(3, "blinking");
  console.Write("Q:");
  expected.Write("Q:", attribute, kWindow);
  same("a text after the lines");
  lines(30, "after the text");
  console.LineEnd();
  expected.LineEnd(attribute, kWindow);
  lines(2, "after a line end");
  // System output is modelled with the whole screen as its scope, so held window lines must be
  // applied before it and not after.
  console.SystemWrite("*Break*");
  expected.Write("*Break*", attribute, kWholeScreen);
  console.SystemLineEnd();
  expected.LineEnd(attribute, kWholeScreen);
  same("the system's output");
  lines(26, "last");
  same("the last lines");
  lines(1, "shown at once");
  console.Flush();
  same("a flush");
}

TEST_F(PipeConsoleTest, PlainOutputRules) {
  HostConsole console(input_[0], output_[1]);
  console.Clear();
  console.SetAttribute(TextAttribute::kBlinkingWhite);
  EXPECT_TRUE(console.SetWindow(3, 25));
  EXPECT_FALSE(console.CanWaitForKey());
  // A hundred characters stay one line, as plain output does not wrap at 80. Clear, the attribute
  // and the window leave no trace in the output, and the second LineEnd gives an empty line.
  console.Write(std::string(100, 'x'));
  console.LineEnd();
  console.LineEnd();
  // Text goes in as Shift-JIS and comes out as UTF-8.
  console.Write(Sjis("ソート中です"));
  console.LineEnd();
  console.SystemWrite("*Break*");
  console.SystemLineEnd();
  console.Restore();
  EXPECT_EQ(Output(), std::string(100, 'x') + "\n\nソート中です\n*Break*\n");
}

TEST_F(PipeConsoleTest, SignalsSetBreakRequestUntilDestroyed) {
  {
    HostConsole console(input_[0], output_[1]);
    EXPECT_FALSE(console.TakeBreakRequest());
    // raise returns only after the handler has run, so the request is already pending when
    // ReadLine starts. Nothing was fed and the pipe is open, so a ReadLine that missed it would
    // wait forever.
    raise(SIGINT);
    EXPECT_EQ(console.ReadLine(255).end, KeyboardLine::End::kBreak)
        << "a pending break ends the question at once";
    EXPECT_FALSE(console.TakeBreakRequest());
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
      ASSERT_EQ(raise(signal_number), 0);
      EXPECT_TRUE(console.TakeBreakRequest()) << signal_number;
      EXPECT_FALSE(console.TakeBreakRequest()) << "taken once";
    }
    // A hang-up outlasts the taking of its break request. Even with a new break pending, the
    // question reports the end of input, so a caller will not go on asking a user who has gone.
    raise(SIGINT);
    EXPECT_EQ(console.ReadLine(255).end, KeyboardLine::End::kEndOfInput)
        << "after a hang-up the question has no more input";
  }
  for (int signal_number : {SIGINT, SIGQUIT, SIGHUP}) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signal_number;
  }
}

// Output to a reader that went away, and a file grown beyond the size
// limit, are failed writes while the console lives, not deaths; a program
// started meanwhile still gets the default actions, and afterwards the
// defaults are back.
TEST_F(PipeConsoleTest, LostWritesDoNotEndTheProcess) {
  {
    HostConsole console(input_[0], output_[1]);
    close(output_[0]);
    output_[0] = -1;
    for (int i = 0; i < 100; ++i) console.WriteLine(std::string(100, 'x'));
    console.Flush();
    errno = 0;
    // Written past the console on purpose: with the default action SIGPIPE would end the test
    // process here, so reaching the next line is part of the proof.
    EXPECT_EQ(write(output_[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);

    const std::string file =
        ::testing::TempDir() + "console-size-limit-" + std::to_string(getpid());
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, which lets the process raise it back afterwards. The first
    // write of 20 bytes stops short at 10; the second starts at the limit, where SIGXFSZ is raised
    // and the write fails with EFBIG.
    limited.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string bytes(20, 'z');
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), 10);
    errno = 0;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), -1);
    EXPECT_EQ(errno, EFBIG);
    close(fd);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::remove(file.c_str());

    // The shell sends SIGPIPE to itself. An ignored signal stays ignored in a started program, and
    // the shell would then survive; a handler is reset to the default, and it dies as expected.
    const int status = std::system("kill -PIPE $$");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)
        << "a started program has the default action, status " << status;
    console.Restore();
  }
  for (int signal_number : {SIGPIPE, SIGXFSZ, SIGTSTP, SIGCONT, SIGWINCH}) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signal_number;
  }
}

// An in-process console on a pseudo-terminal: a real terminal whose other
// side the test holds.
class PtyConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY, here and for the other side, keeps the pseudo-terminal from becoming the
    // controlling terminal of the test process. Signals in these tests therefore come from kill
    // and raise, not from typed keys.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    // The other side can be opened only after it has been granted and unlocked.
    ASSERT_EQ(unlockpt(master_), 0);
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_, 0);
    // Lets a test read what the terminal has shown until nothing is left, without blocking.
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(terminal_);
    close(master_);
  }
  int master_ = -1;
  int terminal_ = -1;
};

TEST_F(PtyConsoleTest, KeyboardModeWhileAliveSettingsBackAfterwards) {
  struct termios before {};
  ASSERT_EQ(tcgetattr(terminal_, &before), 0);
  {
    HostConsole console(terminal_, terminal_);
    struct termios during {};
    ASSERT_EQ(tcgetattr(terminal_, &during), 0);
    // No echo and no line mode, so keys arrive singly and the console does the editing. ISIG stays
    // on, so the break key still comes as a signal.
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);
    EXPECT_EQ(during.c_cc[VSUSP], _POSIX_VDISABLE) << "Ctrl+Z does not stop the run";
    EXPECT_TRUE(console.CanWaitForKey());
  }
  struct termios after {};
  ASSERT_EQ(tcgetattr(terminal_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
}

// An answer typed but not ended by Enter when the terminal goes away is the
// end of input, never the answer.
TEST_F(PtyConsoleTest, AnswerCutShortByHangUpIsEndOfInput) {
  const char* const ways[] = {"SIGHUP", "terminal closed"};  // the last one closes it
  for (const std::string way : ways) {
    SCOPED_TRACE(way);
    HostConsole console(terminal_, terminal_);
    ASSERT_EQ(write(master_, "y", 1), 1);
    std::thread hang_up([this, way] {
      // A signal sent to the process may go to any thread that does not block it. Blocking all of
      // them here makes SIGHUP interrupt the main thread, which waits in ReadLine.
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      // Gives ReadLine time to take the "y" and go back to waiting, so the hang-up meets a
      // half-typed answer.
      std::this_thread::sleep_for(100ms);
      if (way == "SIGHUP") {
        kill(getpid(), SIGHUP);
      } else {
        close(master_);
        master_ = -1;
      }
    });
    const KeyboardLine line = console.ReadLine(255);
    hang_up.join();
    EXPECT_EQ(line.text, "y");
    EXPECT_EQ(line.end, KeyboardLine::End::kEndOfInput);
    console.Restore();
  }
}

// A terminal that cannot place the cursor is used as a plain stream: no
// escape sequences, no keyboard mode, the answer read as a line.
TEST_F(PtyConsoleTest, DumbTerminalGetsPlainLines) {
  const char* saved = std::getenv("TERM");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved_term = saved != nullptr ? saved : "";
  setenv("TERM", "dumb", 1);
  struct termios before {};
  ASSERT_EQ(tcgetattr(terminal_, &before), 0);
  std::string text;
  KeyboardLine line;
  {
    HostConsole console(terminal_, terminal_);
    struct termios during {};
    ASSERT_EQ(tcgetattr(terminal_, &during), 0);
    EXPECT_EQ(during.c_lflag, before.c_lflag);
    EXPECT_FALSE(console.CanWaitForKey());
    console.Clear();
    console.WriteLine("banner");
    console.SetWindow(3, 25);
    console.SetAttribute(TextAttribute::kBlinkingWhite);
    console.Write("Q:");
    // The terminal echoes as soon as the answer is written to the other side. Without the flush
    // the question could still be held and appear after the "n".
    console.Flush();  // before the terminal echoes what is typed
    ASSERT_EQ(write(master_, "n\n", 2), 2);
    line = console.ReadLine(255);
    console.LineEnd();
    console.SystemWrite("*Break*");
    console.Restore();
  }
  if (saved != nullptr) {
    setenv("TERM", saved_term.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  char buffer[4096];
  for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(line.text, "n");
  EXPECT_EQ(line.end, KeyboardLine::End::kEnter);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  // The terminal turns each line feed into carriage return and line feed. After "Q:" the first
  // pair is the echo of the typed Enter, the second comes from LineEnd, and the last is added by
  // Restore because the break text left its line open.
  EXPECT_EQ(text, "banner\r\nQ:n\r\n\r\n*Break*\r\n")
      << "the terminal's own echo of the answer, and no second one; a line end after the "
         "break for the shell's prompt";
}

TEST_F(PtyConsoleTest, HangupEndsKeyWaitAtOnce) {
  HostConsole console(terminal_, terminal_);
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_FALSE(console.CanWaitForKey());
  // No key is ever written in this test, so a wait that overlooked the hang-up would not return at
  // all.
  console.WaitForKey();  // returns without a key
  EXPECT_TRUE(console.TakeBreakRequest()) << "the hang-up is a break request as well";
}

TEST_F(PtyConsoleTest, BreakKeyDoesNotEndKeyWait) {
  HostConsole console(terminal_, terminal_);
  // Taken before the thread starts, so its two pauses of 100 ms lie wholly within the measured
  // time. A wait ended by the signal would come to about 100 ms and fail the check for 200.
  const auto start = std::chrono::steady_clock::now();
  std::thread typist([this] {
    // The signal must reach the waiting thread, not this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::this_thread::sleep_for(100ms);
    kill(getpid(), SIGINT);
    std::this_thread::sleep_for(100ms);
    const char key = 'k';
    EXPECT_EQ(write(master_, &key, 1), 1);
  });
  console.WaitForKey();
  const auto waited = std::chrono::steady_clock::now() - start;
  typist.join();
  EXPECT_GE(waited, 200ms) << "the wait ended before the key";
  EXPECT_FALSE(console.TakeBreakRequest()) << "the break key is consumed by the wait";
}

}  // namespace
}  // namespace dorozov
