#include "completion/completion_journal.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/crc32.h"
#include "base/decimal_digits.h"
#include "base/run_error.h"
#include "base/scope_end.h"
#include "completion/finish_completion.h"
#include "completion/journal_parser.h"
#include "pass/script_line.h"
#include "run/file_numbers.h"
#include "run/run_state.h"
#include "run/store_names.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

// The journal's lines are those journal_parser.h describes. Only a journal
// whose END line agrees with what precedes it counts as written; anything
// shorter was cut off before the master script ran.
constexpr std::string_view kHeader = kJournalHeader;
// The journal goes out in pieces of whole lines once this many bytes wait.
constexpr std::size_t kJournalPiece = 65536;

Text JournalPath(const Text& system_dir) { return StorePath(system_dir, kJournalName); }
Text DraftPath(const Text& system_dir) { return StorePath(system_dir, kJournalDraftName); }

// `value` as eight upper-case hexadecimal digits at `out`; returns their end.
char* PutHex(char* out, std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 0xF];
  return out + 8;
}

std::string Hex(std::uint32_t value) {
  std::string text(8, '0');
  PutHex(text.data(), value);
  return text;
}

// The bytes at `out` taken by `text`; returns their end.
char* Put(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The most a step line holds besides its names: the words, spaces and line
// end, and three numbers, a flag and a CRC, each with the room its writing
// takes.
constexpr std::size_t kStepLineRoom = 32 + 3 * kDecimalRoom;

// The line of `step` appended to `text`: "DEL name", or "REN name new_name
// size time inode 1 -" where the inode tells the file and "... inode 0 CRC"
// where it does not, the numbers in decimal as std::to_string writes them.
// The line is put together in room taken once for it.
void AppendStepLine(std::string& text, const PlanStep& step) {
  const std::size_t begin = text.size();
  text.resize(begin + step.name.size() + step.new_name.size() + kStepLineRoom);
  char* out = text.data() + begin;
  if (!step.rename) {
    out = Put(out, "DEL ");
    out = Put(out, step.name);
  } else {
    out = Put(out, "REN ");
    out = Put(out, step.name);
    *out++ = ' ';
    out = Put(out, step.new_name);
    *out++ = ' ';
    out = WriteDecimal(out, step.identity.size);
    *out++ = ' ';
    out = WriteDecimal(out, step.identity.modified_ns);
    *out++ = ' ';
    out = WriteDecimal(out, step.identity.inode);
    out = Put(out, step.identity.inode_kept ? " 1 " : " 0 ");
    if (step.content_crc) {
      out = PutHex(out, *step.content_crc);
    } else {
      *out++ = '-';
    }
  }
  out = Put(out, "\r\n");
  text.resize(static_cast<std::size_t>(out - text.data()));
}

}  // namespace

void AddPlanLine(CompletionPlan& plan, int area, std::string_view line) {
  AreaPlan& target = plan.areas[static_cast<std::size_t>(area)];
  const std::optional<ScriptStep> step = ParseStepLine(line);
  if (!step) return;
  // Made in place, each name copied once, straight from the line.
  PlanStep& added = target.steps.emplace_back();
  added.rename = step->rename;
  added.name.append(step->name);
  added.new_name.append(step->new_name);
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

namespace {

// Records each area's directory and place, and each rename's file identity
// as the file is now; raises 53 naming a file that no longer exists.
void RecordStepFiles(RunState& run, CompletionPlan& plan, const PlanProgress* progress) {
  for (int area = 0; area < kAreaCount; ++area) {
    AreaPlan& area_plan = plan.areas[static_cast<std::size_t>(area)];
    area_plan.directory = run.settings.AreaDir(area);
    area_plan.place = run.files.PlaceOf(area_plan.directory);
    // Where each rename's file is now: at its target once the rename is done.
    const auto at_target = [&](std::size_t i) {
      return progress != nullptr &&
             progress->steps[static_cast<std::size_t>(area)][i] == PlanProgress::Step::kDone;
    };
    std::vector<Text> files;
    for (std::size_t i = 0; i < area_plan.steps.size(); ++i) {
      const PlanStep& step = area_plan.steps[i];
      if (step.rename) files.push_back(at_target(i) ? step.new_name : step.name);
    }
    const std::vector<std::optional<FileIdentity>> identities =
        // As the pass's open of each file saw it moments ago, within this
        // run: the layer keeps what that open's own stat told of it.
        run.files.IdentifyAsSeenIn(area_plan.directory, files);
    std::size_t next = 0;
    for (PlanStep& step : area_plan.steps) {
      if (!step.rename) continue;
      // The file's path is needed only to report it or to read it.
      const auto path = [&, name = next] {
        return JoinText({area_plan.directory, "\\", files[name]});
      };
      const std::optional<FileIdentity>& identity = identities[next++];
      if (!identity) {
        RunError error(kFileNotFound, "File not found: " + path());
        error.set_path(path());
        throw error;
      }
      step.identity = *identity;
      step.identity_recorded = true;
      if (!identity->inode_kept) step.content_crc = ContentChecksum(run, path());
    }
  }
}

// Records FILES.TMP's length and checksum in `plan`.
void RecordNewIndex(RunState& run, CompletionPlan& plan) {
  // The new index as the pass wrote it, record after record; read back
  // where it was written otherwise. The checks against the journal read it
  // from the disk.
  if (const auto written = run.new_index.WrittenInOrder()) {
    std::tie(plan.new_index_length, plan.new_index_checksum) = *written;
  } else {
    run.files.Open(kJournalFileNumber, StorePath(plan.system_dir, kNewIndexName), OpenMode::kInput);
    std::tie(plan.new_index_length, plan.new_index_checksum) =
        FileChecksum(run, kJournalFileNumber);
    run.files.Close(kJournalFileNumber);
  }
}

// Writes `plan` as the journal under its draft name, then renames it to
// RENUMBER.RUN.
void WriteJournalFile(RunState& run, const CompletionPlan& plan) {
  // Written under a draft name and synced (closing a file this layer created
  // syncs the file), then renamed: a RENUMBER.RUN is always whole, and a
  // draft left by a stop means nothing has changed. The directory is synced
  // once, after the rename, for both names. The lines go out in pieces of
  // whole lines, their checksum taken as they go.
  run.files.BeginBatch();
  ScopeEnd batch([&run] { run.files.EndBatch(); });
  run.files.Open(kJournalFileNumber, DraftPath(plan.system_dir), OpenMode::kOutput);
  std::string text;
  text.reserve(kJournalPiece + 256);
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
    if (text.size() >= kJournalPiece) write_out();
  };
  line({kHeader});
  line({"SYSTEM ", plan.system_dir});
  line({"INDEX ", std::to_string(plan.new_index_length), " ", Hex(plan.new_index_checksum)});
  for (int area = 0; area < kAreaCount; ++area) {
    const AreaPlan& area_plan = plan.areas[static_cast<std::size_t>(area)];
    line({"AREA ", std::to_string(area), " ", area_plan.directory});
    if (area_plan.place) {
      line({"PLACE ", std::to_string(area_plan.place->device), " ",
            std::to_string(area_plan.place->inode)});
    } else {
      line({"PLACE -"});
    }
    // The step lines, the bulk of the journal.
    for (const PlanStep& step : area_plan.steps) {
      AppendStepLine(text, step);
      ++lines;
      if (text.size() >= kJournalPiece) write_out();
    }
  }
  write_out();
  text = JoinText({"END ", std::to_string(lines), " ", Hex(crc), "\r\n"});
  run.files.Write(kJournalFileNumber, text);
  run.files.Close(kJournalFileNumber);
  run.files.Rename(DraftPath(plan.system_dir), JournalPath(plan.system_dir));
  batch.Done();
}

}  // namespace

void WriteJournal(RunState& run, CompletionPlan& plan, const PlanProgress* progress) {
  plan.system_dir = run.settings.SystemDir();
  RecordStepFiles(run, plan, progress);
  RecordNewIndex(run, plan);
  WriteJournalFile(run, plan);
  run.completion_pending = true;
}

// The journal's bytes as they are on the disk, not through the text-line
// rules, fed to the parser a buffer at a time and no further than it takes
// them.
JournalFound ReadJournal(RunState& run) {
  const Text path = JournalPath(run.settings.SystemDir());
  if (!run.files.Exists(path)) return JournalFound{};
  run.files.Open(kJournalFileNumber, path, OpenMode::kInput);
  JournalParser parser;
  parser.ExpectLength(run.files.Length(kJournalFileNumber));
  for (;;) {
    const std::string_view chunk = run.files.ReadAhead(kJournalFileNumber);
    if (chunk.empty()) break;
    const bool more = parser.Feed(chunk);
    run.files.Consume(kJournalFileNumber, chunk.size());
    if (!more) break;
  }
  run.files.Close(kJournalFileNumber);
  return parser.Finish();
}

void DeleteJournalDraft(RunState& run) {
  const Text draft = DraftPath(run.settings.SystemDir());
  if (run.files.Exists(draft)) run.files.Delete(draft);
}

bool SameBytes(RunState& run, const Text& a, const Text& b) {
  constexpr int kFirst = kJournalFileNumber;
  constexpr int kSecond = kEntryFileNumber;
  run.files.Open(kFirst, a, OpenMode::kInput);
  ScopeEnd close_first([&] { run.files.Close(kFirst); });
  run.files.Open(kSecond, b, OpenMode::kInput);
  ScopeEnd close_second([&] { run.files.Close(kSecond); });
  for (;;) {
    const std::string_view first = run.files.ReadAhead(kFirst);
    const std::string_view second = run.files.ReadAhead(kSecond);
    if (first.empty() || second.empty()) return first.empty() && second.empty();
    const std::size_t count = std::min(first.size(), second.size());
    if (first.substr(0, count) != second.substr(0, count)) return false;
    run.files.Consume(kFirst, count);
    run.files.Consume(kSecond, count);
  }
}

void DeleteDraftLinkedToJournal(RunState& run) {
  const Text draft = DraftPath(run.settings.SystemDir());
  const Text journal_path = JournalPath(run.settings.SystemDir());
  const std::optional<FileIdentity> draft_file = run.files.Identify(draft);
  const std::optional<FileIdentity> journal = run.files.Identify(journal_path);
  if (!draft_file || !journal || draft_file->size != journal->size) return;
  if ((draft_file->inode != 0 && draft_file->inode == journal->inode) ||
      SameBytes(run, draft, journal_path))
    run.files.Delete(draft);
}

void DeleteJournal(RunState& run) {
  run.files.Delete(JournalPath(run.settings.SystemDir()));
  run.completion_pending = false;
}

}  // namespace dorozov
