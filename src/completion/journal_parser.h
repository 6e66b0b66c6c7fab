#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "completion/completion_journal.h"

namespace dorozov {

// The journal's lines, in this order, each ended by CR LF:
//   DOROZOV COMPLETION JOURNAL 1
//   SYSTEM <SystemDir>
//   INDEX <length of FILES.TMP> <its CRC-32>
//   AREA 0 <AreaDir of area 0>, its PLACE line, then its DEL and REN lines
//   AREA 1 <AreaDir of area 1>, its PLACE line, then its DEL and REN lines
//   AREA 2 <AreaDir of area 2>, its PLACE line, then its DEL and REN lines
//   END <number of lines before> <CRC-32 of every byte before this line>
// where
//   PLACE <device> <inode> of the area directory, or PLACE - where the
//       layer could not tell them
//   DEL <name>
//   REN <name> <new name> <size> <modification time, ns> <inode>
//       <1 when the file system keeps inodes, else 0> <CRC-32 of the bytes
//       where it does not, else ->
// Names are data file names, a number of up to 15 digits without a leading
// zero and ".KPX"; numbers are decimal as std::to_string writes them; a
// CRC-32 is 8 hex digits in capitals. Words are parted by one space; a
// directory is the rest of its line. Nothing else is a journal: no other
// line, no NUL, no CR or LF outside a line end, nothing after END.
inline constexpr std::string_view kJournalHeader = "DOROZOV COMPLETION JOURNAL 2";
// The journal of earlier versions, read as well: the same lines without
// PLACE, so that a sort they left is finished.
inline constexpr std::string_view kJournalHeaderWithoutPlaces = "DOROZOV COMPLETION JOURNAL 1";
inline bool IsJournalHeader(std::string_view line) {
  return line == kJournalHeader || line == kJournalHeaderWithoutPlaces;
}

// The longest line, without its CR LF: the text limit. A directory setting
// leaves room within it for a file name, so its SYSTEM or AREA line fits.
inline constexpr std::size_t kJournalLineLimit = 32767;

// The most lines a journal may hold, END included. Each record of FILES.DAT
// gives at most two lines, and the pass keeps at most 9,999 entries (a new
// number has four digits) under old numbers that ascend strictly within a
// four-byte field: a journal the pass can lead to has some tens of
// thousands of lines. The bound lies far above that and holds the plan of a
// journal that is no real one to a few hundred megabytes.
inline constexpr std::size_t kJournalLineCountLimit = std::size_t{1} << 21;

// The longest line other than SYSTEM and AREA: a REN line with two names of
// 19 bytes and three numbers of 20 is 117 bytes.
inline constexpr std::size_t kJournalShortLineLimit = 128;
// The longest journal within the bounds: four directory lines at the line
// limit and short lines for the rest.
inline constexpr std::uint64_t kJournalByteLimit =
    4 * (kJournalLineLimit + 2) +
    std::uint64_t{kJournalLineCountLimit} * (kJournalShortLineLimit + 2);

// Reads a journal from its bytes, given in pieces of any size as they are
// read. It holds no more of them than one line besides the plan, takes only
// the lines the writer writes in the order it writes them, and stops at the
// first byte that does not fit: nothing given to it can make it read or
// write outside what it holds, or hold more than its bounds allow.
class JournalParser {
 public:
  explicit JournalParser(std::size_t line_count_limit = kJournalLineCountLimit)
      : line_count_limit_(line_count_limit) {}

  // The journal's length, when it is known before it is read: beyond
  // kJournalByteLimit the journal is damaged as soon as its first line has
  // told that it is one, and the rest need not be read.
  void ExpectLength(std::uint64_t length) { too_long_ = length > kJournalByteLimit; }
  // Takes the next bytes. False once the journal is known to be foreign or
  // damaged: the rest need not be given.
  bool Feed(std::string_view bytes);
  // What the bytes given make, once all of them have been given: kForeign,
  // kDamaged, or kComplete with the plan. Called once.
  JournalFound Finish();

 private:
  enum class Next { kHeader, kSystem, kIndex, kFirstArea, kPlace, kStep, kNothing };

  // Takes one line without its CR LF.
  void TakeLine(std::string_view line);
  bool TakeStep(std::string_view line);
  bool TakeEnd(std::string_view line) const;
  // Fails at `line`, a line that does not end in CR LF: a file whose first
  // line is not the header is no journal, any other is damaged.
  void FailLine(std::string_view line);
  void Fail(JournalFound::Kind kind) {
    failed_ = true;
    kind_ = kind;
  }

  std::size_t line_count_limit_;
  bool too_long_ = false;
  bool failed_ = false;
  JournalFound::Kind kind_ = JournalFound::Kind::kForeign;
  Next next_ = Next::kHeader;
  std::string line_;       // the part of a line that an earlier piece held
  bool after_cr_ = false;  // line_ is whole, and its LF comes next
  std::size_t lines_ = 0;  // lines taken
  std::uint32_t crc_ = 0;  // of the lines taken, with their CR LF
  int area_ = -1;
  bool places_ = false;  // a PLACE line follows each AREA line
  CompletionPlan plan_;
};

// The journal whose bytes are `bytes`, in one piece.
JournalFound ParseJournal(std::string_view bytes);

}  // namespace dorozov
