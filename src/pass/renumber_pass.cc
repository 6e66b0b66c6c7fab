#include "pass/renumber_pass.h"

#include <string_view>

#include "base/run_error.h"
#include "index/open_index.h"
#include "pass/rename_script.h"
#include "pass/script_line.h"
#include "pass/store_preconditions.h"
#include "run/check_break.h"
#include "run/run_state.h"
#include "run/screen_output.h"
#include "run/store_names.h"
#include "text/number_rules.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

// インデックスチェック＆リスティング中
constexpr std::string_view kChecking =
    "\x83"
    "C\x83\x93\x83"
    "f\x83"
    "b\x83N\x83X\x83`\x83"
    "F\x83"
    "b\x83N\x81\x95\x83\x8A\x83X\x83"
    "e\x83"
    "B\x83\x93\x83O\x92\x86";

bool IsArea(double area) { return area == 0 || area == 1 || area == 2; }

// Steps 1 to 5 of the set-up: FILES.TMP empty and open for records, each
// area's script created with its two prologue lines. Line output creates
// each file anew, so a stale FILES.TMP is emptied by its removal, never by
// a write through whatever its name leads to; the places were checked
// before the set-up began.
void SetUpPass(RunState& run) {
  CheckBreak(run);
  run.record_count = static_cast<float>(run.index.RecordCount());

  CheckBreak(run);
  run.files.Close(kNewIndexFileNumber);
  CheckBreak(run);
  // Scratch until the journal names it: the journal's own directory sync
  // makes its name durable, and its records are synced when it is closed.
  run.files.Open(kNewIndexFileNumber, StorePath(run.settings.SystemDir(), kNewIndexName),
                 OpenMode::kScratchOutput);
  CheckBreak(run);
  OpenNewIndex(run);

  for (int area = 0; area < kAreaCount; ++area) {
    const Text& dir = run.settings.AreaDir(area);
    CheckBreak(run);
    // Read back into the master script by this run and deleted: scratch.
    run.files.Open(kFirstRenameScriptNumber + area, StorePath(dir, kAreaScriptName),
                   OpenMode::kScratchOutput);
    WriteScriptLine(run, area, PrologueDriveLine(dir));
    WriteScriptLine(run, area, PrologueDirectoryLine(dir));
  }
  run.new_number = 0;

  ShowEmptyLine(run);
  Show(run, kChecking);
  ShowEmptyLine(run);
}

// The probe: true when the entry's data file opens for reading. A missing
// file or directory drops the entry; any other failure ends the run. The
// file's path is put together in `path`, whose storage serves every probe.
bool ProbeEntryFile(RunState& run, double area, std::string_view old_text, Text& path) {
  if (!IsArea(area)) return false;
  const Text& dir = run.settings.AreaDir(static_cast<int>(area));
  path.clear();
  path += dir;
  path += '\\';
  path += old_text;
  path += kDataFileExtension;
  if (path.size() > kTextLimit) throw RunError(kIllegalFunctionCall);
  CheckBreak(run);
  return run.files.OpenIfPresent(kEntryFileNumber, path);
}

// Copies the current record into the new index under the current new
// number, whose text is `new_text`.
void WriteNewRecord(RunState& run, std::uint32_t r, std::string_view new_text) {
  if (new_text.size() > static_cast<std::size_t>(kIndexFields[0].width)) {
    throw RunError(kNewNumberTooLong, "New entry number too long at record " + std::to_string(r));
  }
  CheckBreak(run);
  run.new_index.StoreRight(kEntryNumberField, new_text);
  run.new_index.CopyFields(run.index, 2, kFieldCount);
  CheckBreak(run);
  run.new_index.WriteRecord(static_cast<std::int64_t>(run.new_number) + 1);
}

EntryCounts& CountsOf(RunState& run, double area) {
  return run.entry_counts[IsArea(area) ? static_cast<std::size_t>(area) : kAreaCount];
}

void WriteAreaLine(RunState& run, double area, std::string_view ended_line) {
  if (IsArea(area)) WriteEndedScriptLine(run, static_cast<int>(area), ended_line);
}

}  // namespace

void RenumberPass(RunState& run) {
  CheckStorePreconditions(run);
  SetUpPass(run);

  const std::uint32_t count = static_cast<std::uint32_t>(run.record_count);
  // The script lines being written and the data file's path; their storage
  // serves every record.
  EndedStepLines lines;
  Text path;
  for (std::uint32_t r = 1; r <= count; ++r) {
    CheckBreak(run);
    run.index.ReadRecord(r);
    const bool header = r == 1;
    const double area = NumberValue(run.index.FieldText(kAreaCodeField));
    const double old_number = NumberValue(run.index.FieldText(kEntryNumberField));
    const Text old_text = NumberText(old_number);

    CheckBreak(run);
    const bool live = header || NumberValue(run.index.FieldText(kStatusFlagField)) == 1;
    bool kept = false;
    if (live) {
      CheckBreak(run);
      run.files.Close(kEntryFileNumber);
      kept = header || ProbeEntryFile(run, area, old_text, path);
    }
    if (!kept) {
      (live ? CountsOf(run, area).missing : CountsOf(run, area).dead) += 1;
      WriteAreaLine(run, area, lines.Delete(old_text));
      continue;
    }
    if (!header) {
      run.new_number += 1;
      CountsOf(run, area).kept += 1;
    }
    const Text new_text = NumberText(run.new_number);
    WriteNewRecord(run, r, new_text);
    // The header record has no data file: no line, whatever its number says.
    CheckBreak(run);
    if (header || static_cast<double>(run.new_number) == old_number) continue;
    CountsOf(run, area).renumbered += 1;
    WriteAreaLine(run, area, lines.Delete(new_text));
    WriteAreaLine(run, area, lines.Rename(old_text, new_text));
  }
}

}  // namespace dorozov
