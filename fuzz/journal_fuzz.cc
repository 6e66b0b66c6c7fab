// The journal parser on arbitrary bytes, and on the same bytes with the END
// line the writer would add to them: the same kind and plan whether the
// bytes come in one piece, in pieces of any size, or from RENUMBER.RUN
// through ReadJournal; a file is foreign exactly when its first line is not
// a header; and a complete journal is, byte for byte, what the writer of its
// version writes for its plan. Never a crash, a hang or a read outside the
// bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crc32.h"
#include "completion/completion_journal.h"
#include "completion/journal_parser.h"
#include "fuzz/fuzz_store.h"
#include "interpreter/host_command_interpreter.h"
#include "run/index_file.h"
#include "run/run_state.h"
#include "testing/memory_files.h"

namespace {

using dorozov::CompletionPlan;
using dorozov::JournalFound;

std::string Hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The journal the writer writes for `plan`; `places` for the current
// version, with a PLACE line after each AREA line.
std::string Render(const CompletionPlan& plan, bool places) {
  std::string text;
  std::size_t lines = 0;
  const auto line = [&](const std::string& bytes) {
    text += bytes + "\r\n";
    ++lines;
  };
  line(std::string(places ? dorozov::kJournalHeader : dorozov::kJournalHeaderWithoutPlaces));
  line("SYSTEM " + plan.system_dir);
  line("INDEX " + std::to_string(plan.new_index_length) + " " + Hex(plan.new_index_checksum));
  for (std::size_t area = 0; area < plan.areas.size(); ++area) {
    line("AREA " + std::to_string(area) + " " + plan.areas[area].directory);
    const std::optional<dorozov::DirectoryPlace>& place = plan.areas[area].place;
    if (places) {
      line(place ? "PLACE " + std::to_string(place->device) + " " + std::to_string(place->inode)
                 : std::string("PLACE -"));
    }
    for (const dorozov::PlanStep& step : plan.areas[area].steps) {
      if (!step.rename) {
        line("DEL " + step.name);
        continue;
      }
      line("REN " + step.name + " " + step.new_name + " " + std::to_string(step.identity.size) +
           " " + std::to_string(step.identity.modified_ns) + " " +
           std::to_string(step.identity.inode) + (step.identity.inode_kept ? " 1 " : " 0 ") +
           (step.content_crc ? Hex(*step.content_crc) : std::string("-")));
    }
  }
  const std::string body = text;
  line("END " + std::to_string(lines) + " " + Hex(dorozov::Crc32(0, body)));
  return text;
}

// A name of a data file: digits without a leading zero, then ".KPX".
bool IsDataFileName(std::string_view name) {
  if (name.size() < 5 || !name.ends_with(".KPX") || name[0] == '0') return false;
  for (char c : name.substr(0, name.size() - 4)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void CheckPlan(const CompletionPlan& plan) {
  if (plan.new_index_length < dorozov::kRecordLength ||
      plan.new_index_length % dorozov::kRecordLength != 0)
    std::abort();
  for (const dorozov::AreaPlan& area : plan.areas) {
    for (const dorozov::PlanStep& step : area.steps) {
      if (!IsDataFileName(step.name)) std::abort();
      if (!step.rename) continue;
      if (!IsDataFileName(step.new_name) || step.name == step.new_name) std::abort();
      if (step.content_crc.has_value() == step.identity.inode_kept) std::abort();
    }
  }
}

// The kind, and the plan's journal when it is complete, to compare by.
std::string Outcome(const JournalFound& found) {
  std::string outcome(1, static_cast<char>('0' + static_cast<int>(found.kind)));
  if (found.kind == JournalFound::Kind::kComplete) outcome += Render(found.plan, true);
  return outcome;
}

// Every check on the journal `bytes`.
void CheckJournal(std::string_view bytes) {
  using namespace dorozov;
  const JournalFound whole = ParseJournal(bytes);
  if (whole.kind == JournalFound::Kind::kNone) std::abort();
  const std::string_view first_line =
      bytes.substr(0, bytes.find_first_of(std::string_view("\r\n\0", 3)));
  if ((whole.kind == JournalFound::Kind::kForeign) != !IsJournalHeader(first_line)) std::abort();
  if (whole.kind == JournalFound::Kind::kComplete) {
    CheckPlan(whole.plan);
    const bool places = first_line == kJournalHeader;
    if (!places) {
      for (const AreaPlan& area : whole.plan.areas) {
        if (area.place) std::abort();
      }
    }
    if (Render(whole.plan, places) != bytes) std::abort();
  }
  const std::string outcome = Outcome(whole);

  // In pieces of 1 to 7 bytes, their sizes taken from the bytes themselves.
  JournalParser pieces;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length =
        std::min<std::size_t>(bytes.size() - at, 1 + static_cast<unsigned char>(bytes[at]) % 7);
    if (!pieces.Feed(bytes.substr(at, length))) break;
    at += length;
  }
  if (Outcome(pieces.Finish()) != outcome) std::abort();

  MemoryFiles files;
  files.AddFile("C:\\SYS\\RENUMBER.RUN", bytes);
  HostConsole& console = fuzz::QuietConsole();
  HostCommandInterpreter interpreter(files, files, console);
  RunState run(files, console, interpreter, {});
  run.settings.Store(SettingTable::kSystemDir, "C:\\SYS");
  if (Outcome(ReadJournal(run)) != outcome) std::abort();
  if (files.IsOpen(kJournalFileNumber)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckJournal(bytes);
  // The bytes as the lines before END, sealed as the writer seals them, so
  // that the lines rather than the checksum decide.
  std::size_t lines = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string_view::npos;
       at = bytes.find("\r\n", at + 2))
    ++lines;
  CheckJournal(std::string(bytes) + "END " + std::to_string(lines) + " " +
               Hex(dorozov::Crc32(0, bytes)) + "\r\n");
  return 0;
}
