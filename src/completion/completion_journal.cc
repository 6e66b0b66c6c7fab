#include "completion/completion_journal.h"

#include <charconv>
#include <string>

#include "base/crc32.h"
#include "base/run_error.h"
#include "base/scope_end.h"
#include "driver/run_state.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

// The journal's lines, each ended by CR LF:
//   DOROZOV COMPLETION JOURNAL 1
//   SYSTEM <SystemDir>
//   INDEX <length of FILES.TMP> <its CRC-32, 8 hex digits>
//   AREA <0..2> <AreaDir>
//   DEL <name>
//   REN <name> <new name> <size> <modification time, ns> <inode>
//       <1 when the file system keeps inodes, else 0> <CRC-32 of the bytes
//       where it does not, else ->
//   END <number of lines before> <CRC-32 of every byte before this line>
// Only a journal whose END line agrees with what precedes it counts as
// written; anything shorter was cut off before the master script ran.
constexpr std::string_view kHeader = "DOROZOV COMPLETION JOURNAL 1";

Text JournalPath(const Text& system_dir) { return JoinText({system_dir, "\\", kJournalName}); }
Text DraftPath(const Text& system_dir) { return JoinText({system_dir, "\\", kJournalDraftName}); }

// A data file's name as the scripts write it: a number and ".KPX". A
// journal naming anything else is no plan of this program's.
bool IsDataFileName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || name.substr(dot) != ".KPX") return false;
  for (char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string Hex(std::uint32_t value) {
  char text[9];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, 16);
  std::string digits(text, end);
  std::string padded(8 - digits.size(), '0');
  for (char& c : digits) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
  return padded + digits;
}

// The words of a journal line, split at single spaces; a directory, which
// may hold spaces, is whatever follows its fixed words.
std::vector<std::string_view> Words(std::string_view line, std::size_t count) {
  std::vector<std::string_view> words;
  while (words.size() + 1 < count) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) break;
    words.push_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  words.push_back(line);
  return words;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Reads one journal line into `plan`; false when it is not a line this
// program writes.
bool ParseLine(std::string_view line, CompletionPlan& plan, int& area) {
  if (line.starts_with("DEL ")) {
    if (area < 0 || !IsDataFileName(line.substr(4))) return false;
    plan.areas[static_cast<std::size_t>(area)].steps.push_back(
        PlanStep{.name = Text(line.substr(4))});
    return true;
  }
  if (line.starts_with("REN ")) {
    const std::vector<std::string_view> words = Words(line, 8);
    if (area < 0 || words.size() != 8 || !IsDataFileName(words[1]) || !IsDataFileName(words[2]) ||
        (words[6] != "0" && words[6] != "1"))
      return false;
    PlanStep step{.rename = true, .name = Text(words[1]), .new_name = Text(words[2])};
    step.identity.inode_kept = words[6] == "1";
    if (words[7] != "-") {
      std::uint32_t crc = 0;
      if (words[7].size() != 8 || !ParseNumber(words[7], crc, 16)) return false;
      step.content_crc = crc;
    }
    if (!ParseNumber(words[3], step.identity.size) ||
        !ParseNumber(words[4], step.identity.modified_ns) ||
        !ParseNumber(words[5], step.identity.inode))
      return false;
    plan.areas[static_cast<std::size_t>(area)].steps.push_back(std::move(step));
    return true;
  }
  if (line.starts_with("AREA ")) {
    const std::vector<std::string_view> words = Words(line, 3);
    if (words.size() != 3 || words[1].size() != 1 || words[1][0] != '0' + area + 1) return false;
    area = words[1][0] - '0';
    plan.areas[static_cast<std::size_t>(area)].directory = Text(words[2]);
    return true;
  }
  if (line.starts_with("SYSTEM ")) {
    plan.system_dir = Text(line.substr(7));
    return true;
  }
  if (line.starts_with("INDEX ")) {
    const std::vector<std::string_view> words = Words(line, 3);
    return words.size() == 3 && ParseNumber(words[1], plan.new_index_length) &&
           ParseNumber(words[2], plan.new_index_checksum, 16);
  }
  return false;
}

}  // namespace

void AddPlanLine(CompletionPlan& plan, int area, std::string_view line) {
  AreaPlan& target = plan.areas[static_cast<std::size_t>(area)];
  if (line.starts_with("DEL ")) {
    target.steps.push_back(PlanStep{.name = Text(line.substr(4))});
  } else if (line.starts_with("REN ")) {
    const std::vector<std::string_view> words = Words(line, 3);
    if (words.size() == 3)
      target.steps.push_back(
          PlanStep{.rename = true, .name = Text(words[1]), .new_name = Text(words[2])});
  }
}

std::pair<std::uint64_t, std::uint32_t> FileChecksum(RunState& run, int number) {
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  for (;;) {
    const std::string_view chunk = run.files.ReadAhead(number);
    if (chunk.empty()) break;
    crc = Crc32(crc, chunk);
    length += chunk.size();
    run.files.Consume(number, chunk.size());
  }
  return {length, crc};
}

std::uint32_t ContentChecksum(RunState& run, const Text& path) {
  run.files.Open(kJournalFileNumber, path, OpenMode::kInput);
  const std::uint32_t crc = FileChecksum(run, kJournalFileNumber).second;
  run.files.Close(kJournalFileNumber);
  return crc;
}

void WriteJournal(RunState& run, CompletionPlan& plan) {
  plan.system_dir = run.settings.SystemDir();
  for (int area = 0; area < kAreaCount; ++area) {
    AreaPlan& area_plan = plan.areas[static_cast<std::size_t>(area)];
    area_plan.directory = run.settings.AreaDir(area);
    std::vector<Text> sources;
    for (const PlanStep& step : area_plan.steps) {
      if (step.rename) sources.push_back(step.name);
    }
    const std::vector<std::optional<FileIdentity>> identities =
        // As the files are now, not as the pass saw them: the journal must
        // match what a later run finds.
        run.files.IdentifyIn(area_plan.directory, sources, true);
    std::size_t next = 0;
    for (PlanStep& step : area_plan.steps) {
      if (!step.rename) continue;
      const Text source = JoinText({area_plan.directory, "\\", step.name});
      const std::optional<FileIdentity>& identity = identities[next++];
      if (!identity) {
        RunError error(kFileNotFound, "File not found: " + source);
        error.set_path(source);
        throw error;
      }
      step.identity = *identity;
      if (!identity->inode_kept) step.content_crc = ContentChecksum(run, source);
    }
  }
  // The new index as the pass wrote it, record after record; read back
  // where it was written otherwise. The checks against the journal read it
  // from the disk.
  if (const auto written = run.new_index.WrittenInOrder()) {
    std::tie(plan.new_index_length, plan.new_index_checksum) = *written;
  } else {
    run.files.Open(kJournalFileNumber, JoinText({plan.system_dir, "\\FILES.TMP"}),
                   OpenMode::kInput);
    std::tie(plan.new_index_length, plan.new_index_checksum) =
        FileChecksum(run, kJournalFileNumber);
    run.files.Close(kJournalFileNumber);
  }

  // Written under a draft name and synced (closing a file this layer created
  // syncs the file), then renamed: a RENUMBER.RUN is always whole, and a
  // draft left by a stop means nothing has changed. The directory is synced
  // once, after the rename, for both names. The lines go out in pieces of
  // whole lines, their checksum taken as they go.
  run.files.BeginBatch();
  ScopeEnd batch([&run] { run.files.EndBatch(); });
  run.files.Open(kJournalFileNumber, DraftPath(plan.system_dir), OpenMode::kOutput);
  std::string text;
  std::uint32_t crc = 0;
  std::size_t lines = 0;
  const auto write_out = [&] {
    crc = Crc32(crc, text);
    run.files.Write(kJournalFileNumber, text);
    text.clear();
  };
  auto line = [&](std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) text += piece;
    text += "\r\n";
    ++lines;
    if (text.size() >= 65536) write_out();
  };
  line({kHeader});
  line({"SYSTEM ", plan.system_dir});
  line({"INDEX ", std::to_string(plan.new_index_length), " ", Hex(plan.new_index_checksum)});
  for (int area = 0; area < kAreaCount; ++area) {
    const AreaPlan& area_plan = plan.areas[static_cast<std::size_t>(area)];
    line({"AREA ", std::to_string(area), " ", area_plan.directory});
    for (const PlanStep& step : area_plan.steps) {
      if (!step.rename) {
        line({"DEL ", step.name});
        continue;
      }
      line({"REN ", step.name, " ", step.new_name, " ", std::to_string(step.identity.size), " ",
            std::to_string(step.identity.modified_ns), " ", std::to_string(step.identity.inode),
            step.identity.inode_kept ? " 1 " : " 0 ",
            step.content_crc ? Hex(*step.content_crc) : std::string("-")});
    }
  }
  write_out();
  text = JoinText({"END ", std::to_string(lines), " ", Hex(crc), "\r\n"});
  run.files.Write(kJournalFileNumber, text);
  run.files.Close(kJournalFileNumber);
  run.files.Rename(DraftPath(plan.system_dir), JournalPath(plan.system_dir));
  batch.Done();
  run.completion_pending = true;
}

JournalFound ReadJournal(RunState& run) {
  JournalFound found;
  const Text path = JournalPath(run.settings.SystemDir());
  if (!run.files.Exists(path)) return found;
  run.files.Open(kJournalFileNumber, path, OpenMode::kInput);
  std::string bytes;
  std::size_t lines = 0;
  bool first = true;
  bool ended = false;
  bool valid = true;
  int area = -1;
  CompletionPlan plan;
  while (!AtEndOfFile(run.files, kJournalFileNumber)) {
    const Text line = ReadTextLine(run.files, kJournalFileNumber);
    if (first) {
      first = false;
      if (line != kHeader) {
        run.files.Close(kJournalFileNumber);
        found.kind = JournalFound::Kind::kForeign;
        return found;
      }
    } else if (line.starts_with("END ")) {
      const std::vector<std::string_view> words = Words(line, 3);
      std::size_t count = 0;
      std::uint32_t crc = 0;
      ended = words.size() == 3 && ParseNumber(words[1], count) && ParseNumber(words[2], crc, 16) &&
              count == lines && crc == Crc32(0, bytes) && area == kAreaCount - 1 && valid;
      break;
    } else if (valid) {
      valid = ParseLine(line, plan, area);
    }
    bytes += line;
    bytes += "\r\n";
    ++lines;
  }
  run.files.Close(kJournalFileNumber);
  found.kind = first   ? JournalFound::Kind::kForeign
               : ended ? JournalFound::Kind::kComplete
                       : JournalFound::Kind::kDamaged;
  if (ended) found.plan = std::move(plan);
  return found;
}

void DeleteJournalDraft(RunState& run) {
  const Text draft = DraftPath(run.settings.SystemDir());
  if (run.files.Exists(draft)) run.files.Delete(draft);
}

void DeleteJournal(RunState& run) {
  run.files.Delete(JournalPath(run.settings.SystemDir()));
  run.completion_pending = false;
}

}  // namespace dorozov
