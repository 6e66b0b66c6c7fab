/*
 * Stops a run with a RunError at the first precondition that fails. CheckStorePreconditions sets
 * the order: directory settings, the index's open mode, one scan over its entry numbers, then the
 * places of the files to be created. The settings come first because NewFilePlaces builds its
 * paths from them. The scan judges each number against the one before, so a single pass over the
 * index is enough.
 */
#include "pass/store_preconditions.h"

#include <cmath>
#include <string_view>

#include "base/run_error.h"
#include "run/check_break.h"
#include "run/run_state.h"
#include "run/store_names.h"
#include "text/number_rules.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

// The size test must come first, since it makes dir[0] and dir[1] readable. Only ASCII letters
// count, so "1:\X" has no drive.
bool HasDrive(const Text& dir) {
  if (dir.size() < 2 || dir[1] != ':') return false;
  char letter = dir[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

// The files a run creates or empties in SystemDir: the new index, the
// master script, the completion's journal and its draft.
constexpr std::string_view kSystemDirFiles[] = {kNewIndexName, kMasterScriptName, kJournalName,
                                                kJournalDraftName};

}  // namespace

void CheckDirectorySetting(RunState& run, int slot) {
  const Text& dir = run.settings.Slot(slot);
  if (!HasDrive(dir)) {
    throw RunError(kDirectoryWithoutDrive,
                   "No drive letter in directory setting " + std::to_string(slot));
  }
  // "B:AREA1" or "B:" would name a place relative to the drive's current
  // directory, which the scripts' own CD lines move.
  if (dir.size() < 3 || dir[2] != '\\') {
    throw RunError(kDirectoryWithoutDrive,
                   "Directory setting " + std::to_string(slot) + " is not a full path: " + dir);
  }
}

std::vector<Text> NewFilePlaces(const RunState& run) {
  std::vector<Text> places;
  for (std::string_view name : kSystemDirFiles)
    places.push_back(JoinText({run.settings.SystemDir(), "\\", name}));
  for (int area = 0; area < kAreaCount; ++area)
    places.push_back(StorePath(run.settings.AreaDir(area), kAreaScriptName));
  return places;
}

void CheckNewFilePlaces(RunState& run) {
  for (const Text& place : NewFilePlaces(run)) {
    CheckBreak(run);
    run.files.CheckNewFilePlace(place);
  }
}

// The comparison is negated so that NaN, for which >= is false, also lands in kNotWhole. Wholeness
// is judged first: 2.5 after 3 is kNotWhole, not kNotAscending.
EntryNumberFault JudgeEntryNumber(double number, double previous) {
  if (!(number >= 1) || std::floor(number) != number) return EntryNumberFault::kNotWhole;
  // Equality counts as a fault, so a duplicate such as 5 after 5 is refused.
  if (number <= previous) return EntryNumberFault::kNotAscending;
  return EntryNumberFault::kNone;
}

void CheckDirectorySettings(RunState& run) {
  CheckDirectorySetting(run, SettingTable::kSystemDir);
  for (int area = 0; area < kAreaCount; ++area) {
    CheckDirectorySetting(run, SettingTable::kFirstAreaDir + area);
  }
}

void CheckStorePreconditions(RunState& run) {
  CheckDirectorySettings(run);
  if (!run.index.OpenedForReadWrite()) throw RunError(kIndexReadOnly);

  CheckBreak(run);
  // A valid number is at least 1, so 0 lets the first entry pass the ascending test.
  double previous = 0;
  const FieldView& entry_number = kIndexFields[kEntryNumberField - 1];
  run.index.ScanRecords([&](std::uint32_t r, std::string_view record) {
    if (r == 1) return;
    double number = NumberValue(record.substr(static_cast<std::size_t>(entry_number.offset),
                                              static_cast<std::size_t>(entry_number.width)));
    switch (JudgeEntryNumber(number, previous)) {
      case EntryNumberFault::kNone:
        break;
      case EntryNumberFault::kNotWhole:
        throw RunError(kEntryNumberNotWhole,
                       "Entry number not a positive whole number at record " + std::to_string(r));
      case EntryNumberFault::kNotAscending:
        throw RunError(kEntryNumbersOutOfOrder,
                       "Entry numbers not ascending at record " + std::to_string(r));
    }
    // Reached only for kNone, since the other cases throw. With 3, 7, 7 in records 2 to 4, record
    // 4 is judged against 7 and refused.
    previous = number;
  });
  CheckNewFilePlaces(run);
}

}  // namespace dorozov
