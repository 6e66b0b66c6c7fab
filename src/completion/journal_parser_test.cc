/*
 * Journals are built here as lists of text lines, closed with an END line that holds their count
 * and checksum, and read back in three ways: whole, byte by byte, and from a file in memory. Each
 * result is either complete with a plan, damaged, or foreign. Most damaged cases change a line of
 * one valid journal and then compute END afresh, so the changed line has to be what rejects it;
 * the cases about END itself write that line by hand. The last test takes its bytes from
 * WriteJournal instead, which ties the parser to the writer.
 */
#include "completion/journal_parser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "completion/completion_journal.h"
#include "testing/run_fixture.h"

namespace dorozov::testing {
namespace {

using Kind = JournalFound::Kind;

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

std::string Hex8(std::uint32_t value) {
  // Eight digits and the closing NUL fill the nine bytes exactly. The zero padding and capital
  // letters matter, as the parser refuses a checksum of seven digits or in small letters.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// `body` with an END line that gives `count` lines and the checksum of the
// body's bytes.
std::string WithEndOver(const std::string& body, std::size_t count) {
  // The checksum covers the CR LF of each body line but not the END line, which `count` leaves out
  // too: the eleven lines of ValidLines give "END 11 ". The count is a parameter because a body
  // with a broken line end can't be counted by its CR LF pairs.
  return body + "END " + std::to_string(count) + " " + Hex8(Crc32(0, body)) + "\r\n";
}

// `lines` with the END line that the writer would add: their count and the
// checksum of their bytes, so that only what the lines say can reject them.
std::string WithEnd(const std::vector<std::string>& lines) {
  return WithEndOver(Lines(lines), lines.size());
}

// The cases below are written in the earlier journal's lines, which have
// no PLACE lines; the journal with them has its own test.
const std::string kHeaderLine(kJournalHeaderWithoutPlaces);

// The lines of a journal with a step of each kind, END left out.
std::vector<std::string> ValidLines() {
  // The tests pick these lines by index: 0 to 2 are the header, SYSTEM and INDEX, 3, 7 and 10 the
  // AREA lines, 4 to 6 the steps of area 0, and 8 and 9 those of area 1. A line added or moved
  // here shifts the cases below, and END counts of 10, 11 and 12 written out there rely on there
  // being eleven.
  return {kHeaderLine,
          "SYSTEM B:\\SYS",
          "INDEX 1024 0A1B2C3D",
          "AREA 0 B:\\AREA0",
          "DEL 4.KPX",
          "DEL 3.KPX",
          "REN 7.KPX 3.KPX 7 1700000000123456789 42 1 -",
          "AREA 1 B:\\AREA ONE",
          "DEL 2.KPX",
          "REN 6.KPX 2.KPX 0 -5 0 0 FFFFFFFF",
          "AREA 2 C:\\AREA2"};
}

// `lines` with the one at `index` replaced by `replacement`, or removed
// when that is empty.
std::vector<std::string> Replaced(std::vector<std::string> lines, std::size_t index,
                                  const std::string& replacement) {
  // Since an empty replacement removes the line, a blank line can't be made this way; the case
  // that needs one uses Inserted.
  if (replacement.empty()) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
  } else {
    lines[index] = replacement;
  }
  return lines;
}

std::vector<std::string> Inserted(std::vector<std::string> lines, std::size_t index,
                                  const std::string& line) {
  // The new line goes before the one at `index`. An index equal to the size appends, which is how
  // AREA 3 gets behind AREA 2 at index 11.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(index), line);
  return lines;
}

// What ReadJournal makes of `bytes` as RENUMBER.RUN of C:\SYS, on files in
// memory.
JournalFound ReadFromStore(const std::string& bytes) {
  InMemoryRun memory;
  // ReadJournal finds the file through this setting, so it is stored first. It need not agree with
  // the SYSTEM line: the valid journal names B:\SYS and is still expected to be complete when read
  // from here.
  memory.run().settings.Store(SettingTable::kSystemDir, "C:\\SYS");
  memory.files().AddFile("C:\\SYS\\RENUMBER.RUN", bytes);
  JournalFound found = ReadJournal(memory.run());
  // The journal's file number must be free again after every reading, also when the journal was
  // refused.
  EXPECT_FALSE(memory.files().IsOpen(kJournalFileNumber));
  return found;
}

JournalFound ParseByteByByte(const std::string& bytes) {
  JournalParser parser;
  // One byte a call puts a boundary between any two bytes, the CR and LF of a line end included.
  // Each view shows the loop's own copy of a byte and ends with the call, so the parser has to
  // copy what it needs later. Once Feed returns false no more is fed, and Finish still tells the
  // kind.
  for (char c : bytes) {
    if (!parser.Feed(std::string_view(&c, 1))) break;
  }
  return parser.Finish();
}

// The `place` of an area is not compared; the test of the PLACE lines checks it by itself.
void ExpectSamePlan(const CompletionPlan& got, const CompletionPlan& want) {
  EXPECT_EQ(got.system_dir, want.system_dir);
  EXPECT_EQ(got.new_index_length, want.new_index_length);
  EXPECT_EQ(got.new_index_checksum, want.new_index_checksum);
  for (std::size_t area = 0; area < got.areas.size(); ++area) {
    EXPECT_EQ(got.areas[area].directory, want.areas[area].directory) << "area " << area;
    // The loop below indexes both step lists by one count, so a difference in length must stop
    // here. ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(got.areas[area].steps.size(), want.areas[area].steps.size()) << "area " << area;
    for (std::size_t i = 0; i < got.areas[area].steps.size(); ++i) {
      const PlanStep& g = got.areas[area].steps[i];
      const PlanStep& w = want.areas[area].steps[i];
      EXPECT_EQ(g.rename, w.rename) << area << "/" << i;
      EXPECT_EQ(g.name, w.name) << area << "/" << i;
      EXPECT_EQ(g.new_name, w.new_name) << area << "/" << i;
      EXPECT_EQ(g.identity.size, w.identity.size) << area << "/" << i;
      EXPECT_EQ(g.identity.modified_ns, w.identity.modified_ns) << area << "/" << i;
      EXPECT_EQ(g.identity.inode, w.identity.inode) << area << "/" << i;
      EXPECT_EQ(g.identity.inode_kept, w.identity.inode_kept) << area << "/" << i;
      EXPECT_EQ(g.content_crc, w.content_crc) << area << "/" << i;
    }
  }
}

// The journal as this version writes it: a PLACE line after each AREA
// line, known or not; one missing, repeated or malformed makes it damaged.
TEST(JournalParserTest, PlaceLinesFollowEachAreaLine) {
  // A PLACE line gives the device, then the inode, or "-" when the place is not known, which must
  // come back as no value and not as zeros. 18446744073709551615 is the largest number 64 bits
  // hold.
  const std::vector<std::string> lines = {
      std::string(kJournalHeader), "SYSTEM B:\\SYS",
      "INDEX 256 0A1B2C3D",        "AREA 0 B:\\AREA0",
      "PLACE 2049 131077",         "DEL 4.KPX",
      "AREA 1 B:\\AREA1",          "PLACE -",
      "AREA 2 C:\\AREA2",          "PLACE 18446744073709551615 1"};
  const JournalFound found = ParseJournal(WithEnd(lines));
  ASSERT_EQ(found.kind, Kind::kComplete);
  ASSERT_TRUE(found.plan.areas[0].place.has_value());
  EXPECT_EQ(found.plan.areas[0].place->device, 2049u);
  EXPECT_EQ(found.plan.areas[0].place->inode, 131077u);
  EXPECT_FALSE(found.plan.areas[1].place.has_value());
  ASSERT_TRUE(found.plan.areas[2].place.has_value());
  EXPECT_EQ(found.plan.areas[2].place->device, 18446744073709551615u);
  EXPECT_EQ(found.plan.areas[0].steps.size(), 1u);

  // Index 4 is the PLACE line of area 0 and index 5 the step after it. The case of the earlier
  // journal changes the header alone, so it shows that the header decides whether PLACE lines may
  // appear at all.
  const struct {
    const char* name;
    std::vector<std::string> lines;
  } damaged[] = {
      {"PLACE missing", Replaced(lines, 4, "")},
      {"PLACE twice", Inserted(lines, 5, "PLACE -")},
      {"PLACE in the earlier journal",
       Replaced(lines, 0, std::string(kJournalHeaderWithoutPlaces))},
      {"PLACE with one number", Replaced(lines, 4, "PLACE 2049")},
      {"PLACE with a sign", Replaced(lines, 4, "PLACE -1 5")},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseJournal(WithEnd(c.lines)).kind, Kind::kDamaged);
  }
}

TEST(JournalParserTest, AValidJournalGivesItsExactPlan) {
  CompletionPlan want;
  want.system_dir = "B:\\SYS";
  want.new_index_length = 1024;
  want.new_index_checksum = 0x0A1B2C3D;
  want.areas[0].directory = "B:\\AREA0";
  // After the two names, the words of a REN line are size, modified time, inode, inode flag and
  // checksum: "7 1700000000123456789 42 1 -" gives the identity below, and the "-" leaves
  // content_crc as a new PlanStep has it.
  want.areas[0].steps = {
      PlanStep{.name = "4.KPX"}, PlanStep{.name = "3.KPX"},
      PlanStep{
          .rename = true,
          .name = "7.KPX",
          .new_name = "3.KPX",
          .identity = {
              .size = 7, .modified_ns = 1700000000123456789, .inode = 42, .inode_kept = true}}};
  want.areas[1].directory = "B:\\AREA ONE";
  // The other form of REN: inode flag 0, with a checksum in place of the "-". The time -5 shows
  // that times before the epoch are taken, while a negative size is refused further down.
  want.areas[1].steps = {
      PlanStep{.name = "2.KPX"},
      PlanStep{.rename = true,
               .name = "6.KPX",
               .new_name = "2.KPX",
               .identity = {.size = 0, .modified_ns = -5, .inode = 0, .inode_kept = false},
               .content_crc = 0xFFFFFFFF}};
  want.areas[2].directory = "C:\\AREA2";

  const std::string bytes = WithEnd(ValidLines());
  for (const auto& [how, found] : {std::pair{"in one piece", ParseJournal(bytes)},
                                   std::pair{"byte by byte", ParseByteByByte(bytes)},
                                   std::pair{"from the store", ReadFromStore(bytes)}}) {
    SCOPED_TRACE(how);
    ASSERT_EQ(found.kind, Kind::kComplete);
    ExpectSamePlan(found.plan, want);
  }
}

// The longest lines and numbers the writer can write are taken.
TEST(JournalParserTest, TheLongestLinesAndNumbersAreTaken) {
  // "SYSTEM " and "AREA 0 " are 7 characters each and "C:\" is 3, so with limit - 10 letters both
  // lines have exactly kJournalLineLimit characters. The damaged case with limit - 9 letters is
  // one over.
  const std::string longest_directory = "C:\\" + std::string(kJournalLineLimit - 10, 'D');
  std::vector<std::string> lines = ValidLines();
  lines[1] = "SYSTEM " + longest_directory;
  lines[3] = "AREA 0 " + longest_directory;
  // Each word is at its widest: names of 15 digits, where 16 are refused, size and inode at 2^64 -
  // 1, and the time at -2^63. The flag has to be 0, because a checksum beside a kept inode is
  // refused.
  lines[6] =
      "REN 999999999999999.KPX 100000000000000.KPX 18446744073709551615 "
      "-9223372036854775808 18446744073709551615 0 00000000";
  ASSERT_EQ(lines[1].size(), kJournalLineLimit);
  ASSERT_LE(lines[6].size(), kJournalShortLineLimit);
  const JournalFound found = ReadFromStore(WithEnd(lines));
  ASSERT_EQ(found.kind, Kind::kComplete);
  EXPECT_EQ(found.plan.system_dir, longest_directory);
  const PlanStep& step = found.plan.areas[0].steps[2];
  EXPECT_EQ(step.name, "999999999999999.KPX");
  EXPECT_EQ(step.identity.size, 18446744073709551615u);
  EXPECT_EQ(step.identity.modified_ns, INT64_MIN);
  EXPECT_EQ(step.content_crc, 0u);
}

// Every journal that is not what the writer writes is damaged, however its
// bytes are read, and whatever its END line says.
TEST(JournalParserTest, JournalsOutsideTheGrammarAreDamaged) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<std::string> valid = ValidLines();
  const std::string long_directory = "C:\\" + std::string(kJournalLineLimit - 9, 'D');
  const std::string without_nul = Lines(Inserted(valid, 4, "DEL 2.KPX"));
  // The length 10 is given because a string made from the bare literal would end at the NUL and
  // lose ".KPX".
  const std::string with_nul = Lines(Inserted(valid, 4, std::string("DEL 2\0.KPX", 10)));
  // This END fits the twelve lines as they would be without the NUL. A reader that dropped the NUL
  // before taking the checksum would accept the journal, so the case catches that.
  const std::string end_without_nul = "END 12 " + Hex8(Crc32(0, without_nul)) + "\r\n";
  const std::vector<std::string> head(valid.begin(), valid.begin() + 4);
  const std::vector<std::string> tail(valid.begin() + 5, valid.end());
  std::string small_crc = Hex8(Crc32(0, Lines(valid)));
  for (char& c : small_crc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // If the checksum had digits only, the small-letter form would be the same text and its case a
  // valid journal, so the test stops here should the valid lines ever give one.
  ASSERT_NE(small_crc, Hex8(Crc32(0, Lines(valid))));
  // Some cases sit right beside a value that is taken: INDEX 1024 is 4 * 256, while 1000 leaves
  // 232 bytes over; the size 18446744073709551616 is one past the 64-bit maximum; END 12 and END
  // 10 are one off the eleven lines. A journal that stops right after its header text, or goes on
  // there with LF or NUL, is damaged and not foreign, since the header was recognised.
  const Case cases[] = {
      // The order of the fixed lines and of the areas.
      {"AREA 3 after AREA 2", WithEnd(Inserted(valid, 11, "AREA 3 C:\\AREA3"))},
      {"AREA 3 with steps",
       WithEnd(Inserted(Inserted(valid, 11, "AREA 3 C:\\AREA3"), 12, "DEL 1.KPX"))},
      {"AREA 0 twice", WithEnd(Inserted(valid, 7, "AREA 0 B:\\AREA0"))},
      {"AREA 2 before AREA 1",
       WithEnd(Replaced(Replaced(valid, 7, "AREA 2 C:\\AREA2"), 10, "AREA 1 B:\\AREA1"))},
      {"AREA 1 first", WithEnd(Replaced(valid, 3, "AREA 1 B:\\AREA0"))},
      {"AREA 2 missing", WithEnd(Replaced(valid, 10, ""))},
      {"an area number of two digits", WithEnd(Replaced(valid, 7, "AREA 01 B:\\AREA1"))},
      {"an area without its directory", WithEnd(Replaced(valid, 10, "AREA 2 "))},
      {"DEL before AREA 0", WithEnd(Inserted(valid, 3, "DEL 1.KPX"))},
      {"REN before AREA 0", WithEnd(Inserted(valid, 3, "REN 2.KPX 1.KPX 1 1 1 1 -"))},
      {"SYSTEM twice", WithEnd(Inserted(valid, 2, "SYSTEM B:\\SYS"))},
      {"SYSTEM after INDEX",
       WithEnd(Replaced(Replaced(valid, 1, "INDEX 1024 0A1B2C3D"), 2, "SYSTEM B:\\SYS"))},
      {"SYSTEM missing", WithEnd(Replaced(valid, 1, ""))},
      {"SYSTEM empty", WithEnd(Replaced(valid, 1, "SYSTEM "))},
      {"INDEX twice", WithEnd(Inserted(valid, 3, "INDEX 1024 0A1B2C3D"))},
      {"INDEX missing", WithEnd(Replaced(valid, 2, ""))},
      {"INDEX of no whole record", WithEnd(Replaced(valid, 2, "INDEX 1000 0A1B2C3D"))},
      {"INDEX of no header record", WithEnd(Replaced(valid, 2, "INDEX 0 0A1B2C3D"))},
      {"INDEX checksum in small letters", WithEnd(Replaced(valid, 2, "INDEX 1024 0a1b2c3d"))},
      {"INDEX checksum of 7 digits", WithEnd(Replaced(valid, 2, "INDEX 1024 A1B2C3D"))},
      {"header twice", WithEnd(Inserted(valid, 1, kHeaderLine))},
      {"an unknown line", WithEnd(Inserted(valid, 5, "COPY 1.KPX"))},
      {"an empty line", WithEnd(Inserted(valid, 5, ""))},
      // Step lines.
      {"a name with a directory", WithEnd(Replaced(valid, 4, "DEL ..\\victim.KPX"))},
      {"a name in small letters", WithEnd(Replaced(valid, 4, "DEL 4.kpx"))},
      {"a name with a leading zero", WithEnd(Replaced(valid, 4, "DEL 04.KPX"))},
      {"the name 0.KPX", WithEnd(Replaced(valid, 4, "DEL 0.KPX"))},
      {"a name of 16 digits", WithEnd(Replaced(valid, 4, "DEL 1234567890123456.KPX"))},
      {"DEL with two names", WithEnd(Replaced(valid, 4, "DEL 4.KPX 5.KPX"))},
      {"REN of 7 words", WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX 7 17 42 1"))},
      {"REN of 9 words", WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX 7 17 42 1 - -"))},
      {"REN with two spaces", WithEnd(Replaced(valid, 6, "REN 7.KPX  3.KPX 7 17 42 1 -"))},
      {"REN with a trailing space", WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX 7 17 42 1 - "))},
      {"REN onto its own name", WithEnd(Replaced(valid, 6, "REN 3.KPX 3.KPX 7 17 42 1 -"))},
      {"REN with a leading zero", WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX 07 17 42 1 -"))},
      {"REN with a plus sign", WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX +7 17 42 1 -"))},
      {"REN with minus zero", WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX 7 -0 42 1 -"))},
      {"REN with a negative size", WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX -7 17 42 1 -"))},
      {"REN with a size past 64 bits",
       WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX 18446744073709551616 17 42 1 -"))},
      {"REN kept inode with a checksum",
       WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX 7 17 42 1 0A1B2C3D"))},
      {"REN without inode or checksum", WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX 7 17 42 0 -"))},
      {"REN with an inode flag 2", WithEnd(Replaced(valid, 6, "REN 7.KPX 3.KPX 7 17 42 2 -"))},
      // Bytes outside the lines.
      {"NUL inside a line, END over its bytes",
       WithEnd(Inserted(valid, 4, std::string("DEL 2\0.KPX", 10)))},
      {"NUL inside a line, END over the line without it", with_nul + end_without_nul},
      {"NUL at the end of a line", WithEnd(Replaced(valid, 5, std::string("DEL 3.KPX\0", 10)))},
      {"a line ended by LF alone",
       WithEndOver(Lines(head) + "DEL 4.KPX\n" + Lines(tail), valid.size())},
      {"a CR alone inside a line", WithEnd(Replaced(valid, 4, "DEL 4\r.KPX"))},
      {"a line ended by CR CR LF", WithEnd(Replaced(valid, 4, "DEL 4.KPX\r"))},
      {"a line over the limit", WithEnd(Replaced(valid, 1, "SYSTEM " + long_directory))},
      {"a line of a megabyte",
       WithEnd(Replaced(valid, 8, "DEL " + std::string(1 << 20, '1') + ".KPX"))},
      // The end.
      {"no END", Lines(valid)},
      {"END without its CR LF", WithEnd(valid).substr(0, WithEnd(valid).size() - 2)},
      {"END without its LF", WithEnd(valid).substr(0, WithEnd(valid).size() - 1)},
      {"END before AREA 2", WithEnd(Replaced(valid, 10, "")) + "AREA 2 C:\\AREA2\r\n"},
      {"END counting one line more",
       Lines(valid) + "END 12 " + Hex8(Crc32(0, Lines(valid))) + "\r\n"},
      {"END counting one line less",
       Lines(valid) + "END 10 " + Hex8(Crc32(0, Lines(valid))) + "\r\n"},
      {"END with another checksum",
       Lines(valid) + "END 11 " + Hex8(Crc32(0, Lines(valid)) ^ 1) + "\r\n"},
      {"END with its checksum in small letters", Lines(valid) + "END 11 " + small_crc + "\r\n"},
      {"END of 4 words", Lines(valid) + "END 11 " + Hex8(Crc32(0, Lines(valid))) + " 0\r\n"},
      {"a byte after END", WithEnd(valid) + "x"},
      {"a line end after END", WithEnd(valid) + "\r\n"},
      {"a second END", WithEnd(valid) + "END 11 00000000\r\n"},
      {"the header cut before its CR LF", kHeaderLine},
      {"the header ended by LF alone", kHeaderLine + "\n"},
      {"the header followed by NUL", kHeaderLine + std::string(1, '\0') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadFromStore(c.bytes).kind, Kind::kDamaged);
    EXPECT_EQ(ParseJournal(c.bytes).kind, Kind::kDamaged);
    EXPECT_EQ(ParseByteByByte(c.bytes).kind, Kind::kDamaged);
  }
}

// A file whose first line is not the header is no journal of this program.
TEST(JournalParserTest, AFileWithoutTheHeaderIsForeign) {
  // What follows a wrong first line doesn't count: the cases with a leading LF or with a NUL in
  // the header carry otherwise valid lines and are still foreign. So is the header with a space
  // after it, unlike the header with a NUL after it, which is damaged. For the empty file Feed is
  // never called byte by byte, so Finish alone must answer foreign.
  const std::string cases[] = {
      "",
      "A sort stopped\r\n",
      std::string("A sort stopped\r\0\r\n", 18),
      "A sort stopped\rX\r\n",
      "DOROZOV COMPL",
      kHeaderLine + " \r\n",
      std::string("DOROZOV\0COMPLETION JOURNAL 1\r\n", 30) + Lines(ValidLines()),
      "\n" + WithEnd(ValidLines()),
      std::string(kJournalLineLimit + 1, 'D') + "\r\n",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 40));
    EXPECT_EQ(ReadFromStore(bytes).kind, Kind::kForeign);
    EXPECT_EQ(ParseByteByByte(bytes).kind, Kind::kForeign);
  }
}

// The line count is bounded: a journal of one line more than the bound is
// damaged, one at the bound is not.
TEST(JournalParserTest, LinesPastTheBoundMakeTheJournalDamaged) {
  // The inner call inserts first, so DEL 10.KPX ends up before DEL 11.KPX, and there are 13 lines.
  const std::vector<std::string> lines =
      Inserted(Inserted(ValidLines(), 4, "DEL 11.KPX"), 4, "DEL 10.KPX");
  const std::string bytes = WithEnd(lines);
  // The END line counts towards the bound, though not in its own count: 13 lines and END need a
  // limit of 14. With 13 the END line is one too many, and with 4 the bound is passed right after
  // AREA 0.
  const std::size_t count = lines.size() + 1;
  for (const auto& [limit, kind] :
       {std::pair{count, Kind::kComplete}, std::pair{count - 1, Kind::kDamaged},
        std::pair{std::size_t{4}, Kind::kDamaged}}) {
    SCOPED_TRACE(limit);
    JournalParser parser(limit);
    parser.Feed(bytes);
    EXPECT_EQ(parser.Finish().kind, kind);
  }
}

// A journal longer than any within the bounds is refused after its first
// line, before the rest is read.
TEST(JournalParserTest, AJournalLongerThanTheBoundsIsDamagedAfterItsFirstLine) {
  const std::string bytes = WithEnd(ValidLines());
  JournalParser too_long;
  // Only the announced length is over the bound; the bytes fed are a valid journal, so nothing
  // else can be the reason for refusing it. The length is announced before the first Feed.
  too_long.ExpectLength(kJournalByteLimit + 1);
  EXPECT_FALSE(too_long.Feed(bytes));
  EXPECT_EQ(too_long.Finish().kind, Kind::kDamaged);

  JournalParser foreign;
  foreign.ExpectLength(kJournalByteLimit + 1);
  // The first line is judged before the length, so a large file of another kind is reported as
  // foreign and not as a damaged journal.
  EXPECT_FALSE(foreign.Feed("MZ\r\n"));
  EXPECT_EQ(foreign.Finish().kind, Kind::kForeign);

  JournalParser at_the_bound;
  at_the_bound.ExpectLength(kJournalByteLimit);
  EXPECT_TRUE(at_the_bound.Feed(bytes));
  EXPECT_EQ(at_the_bound.Finish().kind, Kind::kComplete);
}

// What WriteJournal writes, ReadJournal reads back as the same plan.
TEST(JournalParserTest, TheWritersJournalReadsBackAsItsPlan) {
  InMemoryRun memory;
  RunState& run = memory.run();
  run.settings.Store(SettingTable::kSystemDir, "C:\\SYS");
  for (int area = 0; area < kAreaCount; ++area)
    run.settings.Store(SettingTable::kFirstAreaDir + area, "C:\\AREA " + std::to_string(area));
  memory.files().AddFile("C:\\SYS\\FILES.TMP", std::string(3 * 256, 'R'));
  // The two files to be renamed exist, one with content and one empty, as their identities go into
  // the REN lines. The files named in DEL lines are not there, and the writer does not need them.
  memory.files().AddFile("C:\\AREA 0\\7.KPX", "SEVEN");
  memory.files().AddFile("C:\\AREA 2\\1234567.KPX", "");
  // AddPlanLine sees only the step lines. The directories, identities and index data compared
  // below are put into `plan` by WriteJournal, so the comparison must come after that call.
  // FILES.TMP, at 3 * 256 bytes, gives the new index length of 768.
  CompletionPlan plan;
  AddPlanLine(plan, 0, "DEL 4.KPX");
  AddPlanLine(plan, 0, "DEL 3.KPX");
  AddPlanLine(plan, 0, "REN 7.KPX 3.KPX");
  AddPlanLine(plan, 1, "DEL 9.KPX");
  AddPlanLine(plan, 2, "DEL 2.KPX");
  AddPlanLine(plan, 2, "REN 1234567.KPX 2.KPX");
  WriteJournal(run, plan);

  const JournalFound found = ReadJournal(run);
  ASSERT_EQ(found.kind, Kind::kComplete);
  ExpectSamePlan(found.plan, plan);
  EXPECT_EQ(found.plan.new_index_length, 3u * 256);
}

}  // namespace
}  // namespace dorozov::testing
