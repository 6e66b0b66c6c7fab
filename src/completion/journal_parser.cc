#include "completion/journal_parser.h"

#include <array>
#include <charconv>
#include <span>
#include <utility>

#include "base/crc32.h"
#include "run/index_file.h"
#include "run/run_state.h"

namespace dorozov {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A data file's name has at most the 15 digits of a whole number in fixed
// notation.
constexpr std::size_t kNameDigits = 15;

// A data file's name as the scripts write it: the number text of a positive
// whole number and ".KPX".
bool IsDataFileName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > kNameDigits ||
      name.substr(dot) != ".KPX" || name[0] == '0')
    return false;
  for (char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits `line` at single spaces into exactly words.size() words, none
// empty.
bool SplitWords(std::string_view line, std::span<std::string_view> words) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    words[i] = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  words.back() = line;
  return !line.empty() && line.find(' ') == std::string_view::npos;
}

// A decimal number exactly as std::to_string writes it.
template <typename Number>
bool ParseDecimal(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return false;
  std::array<char, 24> canonical;
  auto [written, unused] =
      std::to_chars(canonical.data(), canonical.data() + canonical.size(), value);
  return std::string_view(canonical.data(), static_cast<std::size_t>(written - canonical.data())) ==
         text;
}

// A CRC-32 as the writer writes it: 8 hex digits, capitals.
bool ParseCrc(std::string_view text, std::uint32_t& value) {
  if (text.size() != 8) return false;
  value = 0;
  for (char c : text) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  return true;
}

// The directory of a SYSTEM or AREA line: the rest of the line after
// `prefix`, not empty.
bool TakeDirectory(std::string_view line, std::string_view prefix, Text& directory) {
  if (!line.starts_with(prefix) || line.size() == prefix.size()) return false;
  directory = Text(line.substr(prefix.size()));
  return true;
}

// "PLACE <device> <inode>", or "PLACE -" for a place not known.
bool TakePlace(std::string_view line, std::optional<DirectoryPlace>& place) {
  if (line == "PLACE -") return true;
  std::array<std::string_view, 3> words;
  DirectoryPlace known;
  if (!SplitWords(line, words) || words[0] != "PLACE" || !ParseDecimal(words[1], known.device) ||
      !ParseDecimal(words[2], known.inode))
    return false;
  place = known;
  return true;
}

bool ParseIndexLine(std::string_view line, CompletionPlan& plan) {
  std::array<std::string_view, 3> words;
  // The new index holds the header record and whole records.
  return SplitWords(line, words) && words[0] == "INDEX" &&
         ParseDecimal(words[1], plan.new_index_length) && plan.new_index_length >= kRecordLength &&
         plan.new_index_length % kRecordLength == 0 && ParseCrc(words[2], plan.new_index_checksum);
}

}  // namespace

bool JournalParser::Feed(std::string_view bytes) {
  while (!failed_ && !bytes.empty()) {
    if (after_cr_) {
      if (bytes.front() != '\n') {
        FailLine(line_);
        break;
      }
      bytes.remove_prefix(1);
      after_cr_ = false;
      TakeLine(line_);
      line_.clear();
      continue;
    }
    if (next_ == Next::kNothing) {
      Fail(JournalFound::Kind::kDamaged);  // bytes after END
      break;
    }
    const std::size_t stop = bytes.find_first_of(std::string_view("\r\n\0", 3));
    const std::string_view piece = bytes.substr(0, stop);
    if (line_.size() + piece.size() > kJournalLineLimit) {
      FailLine(piece);  // longer than the header too
      break;
    }
    if (stop == std::string_view::npos) {
      line_.append(piece);
      break;
    }
    if (bytes[stop] == '\r' && stop + 1 < bytes.size() && line_.empty()) {
      // A whole line in this piece, taken where it lies.
      if (bytes[stop + 1] != '\n') {
        FailLine(piece);
        break;
      }
      TakeLine(piece);
      bytes.remove_prefix(stop + 2);
      continue;
    }
    line_.append(piece);
    if (bytes[stop] != '\r') {
      FailLine(line_);  // a NUL, or an LF without its CR
      break;
    }
    after_cr_ = true;
    bytes.remove_prefix(stop + 1);
  }
  return !failed_;
}

void JournalParser::FailLine(std::string_view line) {
  Fail(next_ == Next::kHeader && !IsJournalHeader(line) ? JournalFound::Kind::kForeign
                                                        : JournalFound::Kind::kDamaged);
}

void JournalParser::TakeLine(std::string_view line) {
  ++lines_;
  if (lines_ > line_count_limit_) {
    Fail(JournalFound::Kind::kDamaged);
    return;
  }
  bool taken = false;
  switch (next_) {
    case Next::kHeader:
      if (!IsJournalHeader(line)) {
        Fail(JournalFound::Kind::kForeign);
        return;
      }
      places_ = line == kJournalHeader;
      // A journal longer than any within the bounds is refused before more
      // of it is read.
      taken = !too_long_;
      next_ = Next::kSystem;
      break;
    case Next::kSystem:
      taken = TakeDirectory(line, "SYSTEM ", plan_.system_dir);
      next_ = Next::kIndex;
      break;
    case Next::kIndex:
      taken = ParseIndexLine(line, plan_);
      next_ = Next::kFirstArea;
      break;
    case Next::kFirstArea:
      taken = TakeDirectory(line, "AREA 0 ", plan_.areas[0].directory);
      area_ = 0;
      next_ = places_ ? Next::kPlace : Next::kStep;
      break;
    case Next::kPlace:
      taken = TakePlace(line, plan_.areas[static_cast<std::size_t>(area_)].place);
      next_ = Next::kStep;
      break;
    case Next::kStep:
      if (line.starts_with("END ")) {
        taken = TakeEnd(line);
        next_ = Next::kNothing;
      } else {
        taken = TakeStep(line);
      }
      break;
    case Next::kNothing:
      break;
  }
  if (!taken) {
    Fail(JournalFound::Kind::kDamaged);
    return;
  }
  crc_ = Crc32(Crc32(crc_, line), kLineEnd);
}

// A DEL or REN line of the current area, or the AREA line of the next one.
bool JournalParser::TakeStep(std::string_view line) {
  if (line.starts_with("AREA ")) {
    if (area_ + 1 >= kAreaCount) return false;
    const char prefix[] = {'A', 'R', 'E', 'A', ' ', static_cast<char>('0' + area_ + 1), ' '};
    if (!TakeDirectory(line, std::string_view(prefix, sizeof prefix),
                       plan_.areas[static_cast<std::size_t>(area_ + 1)].directory))
      return false;
    ++area_;
    if (places_) next_ = Next::kPlace;
    return true;
  }
  std::vector<PlanStep>& steps = plan_.areas[static_cast<std::size_t>(area_)].steps;
  if (line.starts_with("DEL ")) {
    const std::string_view name = line.substr(4);
    if (!IsDataFileName(name)) return false;
    steps.push_back(PlanStep{.name = Text(name)});
    return true;
  }
  std::array<std::string_view, 8> words;
  if (!SplitWords(line, words) || words[0] != "REN" || !IsDataFileName(words[1]) ||
      !IsDataFileName(words[2]) || words[1] == words[2])
    return false;
  PlanStep step{.rename = true, .name = Text(words[1]), .new_name = Text(words[2])};
  if (!ParseDecimal(words[3], step.identity.size) ||
      !ParseDecimal(words[4], step.identity.modified_ns) ||
      !ParseDecimal(words[5], step.identity.inode))
    return false;
  // The bytes' checksum is written exactly where the inode does not tell
  // the file.
  if (words[6] == "1") {
    step.identity.inode_kept = true;
    if (words[7] != "-") return false;
  } else {
    std::uint32_t crc = 0;
    if (words[6] != "0" || !ParseCrc(words[7], crc)) return false;
    step.content_crc = crc;
  }
  steps.push_back(std::move(step));
  return true;
}

// The END line, after the last area: the count and checksum of the lines
// before it.
bool JournalParser::TakeEnd(std::string_view line) const {
  std::array<std::string_view, 3> words;
  std::size_t count = 0;
  std::uint32_t crc = 0;
  return area_ == kAreaCount - 1 && SplitWords(line, words) && ParseDecimal(words[1], count) &&
         ParseCrc(words[2], crc) && count == lines_ - 1 && crc == crc_;
}

JournalFound JournalParser::Finish() {
  JournalFound found;
  if (failed_) {
    found.kind = kind_;
  } else if (next_ == Next::kNothing) {
    found.kind = JournalFound::Kind::kComplete;
    found.plan = std::move(plan_);
  } else if (next_ == Next::kHeader) {
    // Cut within its first line: a journal only if that line is the
    // header.
    found.kind =
        IsJournalHeader(line_) ? JournalFound::Kind::kDamaged : JournalFound::Kind::kForeign;
  } else {
    found.kind = JournalFound::Kind::kDamaged;
  }
  return found;
}

JournalFound ParseJournal(std::string_view bytes) {
  JournalParser parser;
  parser.Feed(bytes);
  return parser.Finish();
}

}  // namespace dorozov
