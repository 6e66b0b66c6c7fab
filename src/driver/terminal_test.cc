// The whole program in a real 80 x 25 terminal, as a person sees it.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fixtures.h"
#include "testing/tmux_session.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// exec replaces the shell with the program, so the exit status seen by the session is the
// program's own. The quotes keep a directory name with spaces in one piece.
std::vector<std::string> InStore(const TempDir& dir) {
  return {"cd '" + dir.path() + "' && exec '" DOROZOV_BINARY "'"};
}

// The key wait discards what is typed during its pause, so keep typing a
// key until the program has ended.
bool PressKeyUntilExit(TmuxSession& tmux, const std::string& key) {
  // Fifty tries of up to 200 ms each give the program about ten seconds to end.
  for (int i = 0; i < 50; ++i) {
    tmux.SendText(key);
    if (tmux.WaitForExit(std::chrono::milliseconds(200))) return true;
  }
  return false;
}

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t count) {
  // Each round takes one leading byte and then the continuation bytes (10xxxxxx) after it. For
  // "ソ", E3 82 BD, end moves from 0 to 1 and then to 3. A text with fewer characters comes back
  // whole.
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

// compare cuts its range at the end of the text, so a text shorter than the prefix gives false and
// does not throw.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ProgramInTerminalTest, MissingConfigurationReportAndKeyWait) {
  TempDir dir;
  TmuxSession tmux(InStore(dir));
  // The key prompt is the last thing shown, so once it is there the rows above it can be checked.
  ASSERT_TRUE(tmux.WaitForText(kHitAnyKey)) << tmux.Screen();
  EXPECT_EQ(tmux.Row(1), kBanner1);
  EXPECT_EQ(tmux.Row(2), kBanner2);
  EXPECT_EQ(tmux.Row(3), "");
  EXPECT_EQ(tmux.Row(4), kReading);
  EXPECT_EQ(tmux.Row(5), "");
  EXPECT_TRUE(StartsWith(tmux.Row(6),
                         "File not found in line No line number in module DOROZOV  at address "))
      << tmux.Row(6);
  EXPECT_EQ(tmux.Row(7), "");
  EXPECT_EQ(tmux.Row(8), kHitAnyKey);
  // Checked before a key is sent, to show that the program does not end by itself.
  EXPECT_FALSE(tmux.IsDead()) << "waits for a key";
  ASSERT_TRUE(PressKeyUntilExit(tmux, "x")) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 255);
}

TEST(ProgramInTerminalTest, FullDialogueOfARun) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  TmuxSession tmux(InStore(dir));
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  const std::string warning =
      "ソート開始します。ソート中に中断するとインデックスが狂ってしまう場合がありますので、注意して"
      "ください";
  // Each of these characters takes two columns, so 40 of them fill row 5 and the rest wraps to row
  // 6.
  EXPECT_EQ(tmux.Row(5), FirstCharacters(warning, 40)) << "80 columns of double-byte text";
  EXPECT_EQ(tmux.Row(5) + tmux.Row(6), warning);
  EXPECT_EQ(tmux.Row(7), "");
  EXPECT_EQ(tmux.Row(8), kQuestion);
  tmux.SendText("y");
  // Waits for the echo before Enter is sent, so that the answer is known to have arrived.
  ASSERT_TRUE(tmux.WaitForText(kQuestion + "y"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForExit()) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 0);
  std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(tmux.Row(1), kBanner1);
  EXPECT_EQ(tmux.Row(10), "それでは、ソートを開始します。");
  EXPECT_EQ(tmux.Row(12), "インデックス情報");
  // The line ends without the space that the headless test expects after the last 0.
  EXPECT_EQ(tmux.Row(14), "インデックス数: 6   始発番号: 1   最終番号: 7   終了平均時間(秒): 0");
  EXPECT_EQ(tmux.Row(17), "ソート中です");
  EXPECT_EQ(tmux.Row(19), "インデックスチェック＆リスティング中");
  EXPECT_EQ(tmux.Row(21), "C>ECHO OFF");
  // This text belongs to a normal end: it stands alone without a code position, and the exit
  // status is 0.
  EXPECT_EQ(tmux.Row(22), "File not found");
  EXPECT_EQ(tmux.Screen().find(kHitAnyKey), std::string::npos) << "a normal end has no key wait";
  // Here the row is taken with its escape sequences, in which 5 is the attribute for blinking. Row
  // 12 is the counterpart that must not blink.
  EXPECT_NE(tmux.Row(17, true).find("5"), std::string::npos) << "blinking: " << tmux.Row(17, true);
  EXPECT_EQ(tmux.Row(12, true).find("\x1b[5"), std::string::npos) << tmux.Row(12, true);
  // Shows that the renaming reached the disk, since entry 7 of the worked store ends up under this
  // name.
  EXPECT_TRUE(fs::exists(dir / "AREA0/3.KPX"));
}

TEST(ProgramInTerminalTest, AnswerNEndsQuietly) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  auto before = SnapshotTree(dir.path());
  TmuxSession tmux(InStore(dir));
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  tmux.SendText("n");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForExit()) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 0);
  EXPECT_EQ(tmux.Row(8), kQuestion + "n");
  // Nothing may follow the answer, neither a message nor a key prompt.
  EXPECT_EQ(tmux.Row(9), "");
  EXPECT_EQ(tmux.Screen().find(kHitAnyKey), std::string::npos);
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

TEST(ProgramInTerminalTest, CtrlCAfterYAtTheQuestionIsABreak) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  auto before = SnapshotTree(dir.path());
  TmuxSession tmux(InStore(dir));
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  tmux.SendText("y");
  // The y has to be on the screen before the break is sent; otherwise row 8 could lack it. It is
  // never entered, which is why the store stays as it was.
  ASSERT_TRUE(tmux.WaitForText(kQuestion + "y"));
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(tmux.WaitForText(kHitAnyKey)) << tmux.Screen();
  EXPECT_EQ(tmux.Row(8), kQuestion + "y*Break*");
  EXPECT_EQ(tmux.Row(9), kHitAnyKey);
  ASSERT_TRUE(PressKeyUntilExit(tmux, " "));
  // A break waits for a key as a fatal error does, but ends with 0 and not 255.
  EXPECT_EQ(tmux.ExitStatus(), 0);
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

TEST(ProgramInTerminalTest, BackspaceEditsTheAnswer) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  auto before = SnapshotTree(dir.path());
  TmuxSession tmux(InStore(dir));
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  tmux.SendText("yx");
  // Two backspaces remove both the x and the y. If one were lost, the screen would show "yn" after
  // the question and the wait below would fail.
  tmux.SendKeys({"BSpace", "BSpace"});
  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText(kQuestion + "n"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForExit());
  EXPECT_EQ(tmux.ExitStatus(), 0);
  EXPECT_EQ(SnapshotTree(dir.path()), before) << "the edited answer was n";
}

TEST(ProgramInTerminalTest, TooSmallTerminalEndsWithIllegalFunctionCall) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  TmuxSession::Options options;
  // One row fewer than the 25 the program needs; the other options keep their defaults.
  options.rows = 24;
  TmuxSession tmux(InStore(dir), options);
  ASSERT_TRUE(tmux.WaitForText(kHitAnyKey)) << tmux.Screen();
  EXPECT_EQ(tmux.Row(1), kBanner1);
  // The report stands in row 4, where the reading message would otherwise be, because the run ends
  // before it gets that far.
  EXPECT_TRUE(StartsWith(tmux.Row(4), "Illegal function call in line")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find(kReading), std::string::npos) << "CONFIG.DAT is never read";
  ASSERT_TRUE(PressKeyUntilExit(tmux, "x")) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 255);
  // Looked for only after the exit, when the hint about the needed size must be on the screen.
  EXPECT_NE(tmux.Screen().find("80 x 25"), std::string::npos) << tmux.Screen();
}

TEST(ProgramInTerminalTest, LongOutputScrollsBelowTheBanner) {
  TempDir dir;
  StoreSpec store;
  // Only entry 1 is live and has a data file. The other 39 are there to make the listing longer
  // than the screen.
  for (int n = 1; n <= 40; ++n) {
    store.entries.push_back({.entry_number = std::to_string(n),
                             .status = n == 1 ? "1" : "0",
                             .area = " 0",
                             .has_data = n == 1});
  }
  BuildStore(dir.path(), store);
  TmuxSession tmux(InStore(dir));
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  tmux.SendText("Y");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForExit()) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 0);
  EXPECT_EQ(tmux.Row(1), kBanner1);
  EXPECT_EQ(tmux.Row(2), kBanner2);
  // Rows 1 and 2 keep the banner while the lines below them scroll, so the last output ends up
  // near the bottom and the reading message from row 4 is gone.
  EXPECT_EQ(tmux.Row(24), "File not found") << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find(kReading), std::string::npos) << "scrolled out of the window";
}

}  // namespace
}  // namespace dorozov::testing
