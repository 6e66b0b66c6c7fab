#pragma once

#include <vector>

#include "base/text.h"

namespace dorozov {

struct RunState;

// Refuses directory setting `slot` (4 to 7) with 91 unless it is a full
// path: a drive letter, a colon and a backslash.
void CheckDirectorySetting(RunState& run, int slot);

// Refuses directory settings that a run cannot use safely: SystemDir and
// every AreaDir must be full paths, a drive letter, a colon and a
// backslash, since the scripts move between them with drive and CD lines.
// 91 names the first setting that is not.
void CheckDirectorySettings(RunState& run);

// The places where a run creates or empties a file of its own, in the order
// the checks visit them: FILES.TMP, RENALL.BAT, the journal RENUMBER.RUN
// and its draft RENUMBER.TMP in SystemDir, then REND.BAT in each AreaDir.
std::vector<Text> NewFilePlaces(const RunState& run);

// Refuses, naming the file, a link, a file with other names, a named pipe,
// a device or a directory in any of the NewFilePlaces. Nothing is written.
void CheckNewFilePlaces(RunState& run);

// How an entry number (record 2 on) stands to the rule the pass rests on:
// positive whole numbers that ascend strictly. `previous` is the number of
// the record before, 0 before the first entry.
enum class EntryNumberFault {
  kNone,
  kNotWhole,     // not a positive whole number (no number at all reads as 0)
  kNotAscending  // not above `previous`
};
EntryNumberFault JudgeEntryNumber(double number, double previous);

// Refuses a pass that could destroy data, before any file is created: the
// directory settings as CheckDirectorySettings wants them, the index
// must be open for reading and writing (it is deleted later), and from
// record 2 on the old entry numbers must be positive whole numbers that
// ascend strictly; and the places of the files it creates as
// CheckNewFilePlaces wants them. Each refusal is a RunError that names the
// setting, the record or the file.
void CheckStorePreconditions(RunState& run);

}  // namespace dorozov
