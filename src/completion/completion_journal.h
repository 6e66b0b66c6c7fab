#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "files/file_services.h"
#include "run/store_names.h"

namespace dorozov {

struct RunState;

inline constexpr int kJournalFileNumber = 8;

// One delete or rename line of an area script, with the names as the line
// gives them (no directory). A rename carries what its source file was
// before anything changed.
struct PlanStep {
  bool rename = false;
  Text name;      // the file deleted, or the rename's source
  Text new_name;  // the rename's target
  FileIdentity identity;
  // Where the file system does not keep inodes, the CRC-32 of the source's
  // bytes, which then tells the file from another of the same size and time.
  std::optional<std::uint32_t> content_crc;
  // False for a step rebuilt from another program's traces: no journal
  // recorded its file, and the names alone tell what is done.
  bool identity_recorded = true;
};

struct AreaPlan {
  Text directory;  // the area's AreaDir setting
  // The directory it named when the journal was written, where the layer
  // tells it: elsewhere now, its files' inodes say nothing.
  std::optional<DirectoryPlace> place;
  std::vector<PlanStep> steps;
};

// Everything the master script is meant to do, in script order, and the
// new index that goes with it.
struct CompletionPlan {
  Text system_dir;
  std::array<AreaPlan, 3> areas;
  std::uint64_t new_index_length = 0;
  std::uint32_t new_index_checksum = 0;
};

// Adds the step that a delete or rename line of area `area`'s script asks
// for; any other line (the prologue) adds nothing.
void AddPlanLine(CompletionPlan& plan, int area, std::string_view line);

struct PlanProgress;

// Takes each rename's file identity and FILES.TMP's length and checksum,
// then writes the journal under its draft name, syncs it, and renames it to
// RENUMBER.RUN, synced with its directory. A rename's file is taken at its
// source, or at its target where `progress` tells the rename is done.
// Raises 53 naming a file that no longer exists; nothing has changed then.
void WriteJournal(RunState& run, CompletionPlan& plan, const PlanProgress* progress = nullptr);

// What SystemDir holds of a journal.
struct JournalFound {
  enum class Kind {
    kNone,     // no journal
    kForeign,  // a file of that name that is no journal of this program
    kDamaged,  // a journal whose lines or checksum do not hold together
    kComplete,
  };
  Kind kind = Kind::kNone;
  CompletionPlan plan;  // kComplete only
};
JournalFound ReadJournal(RunState& run);

// Deletes the journal and syncs its directory.
void DeleteJournal(RunState& run);
// Deletes a draft of the journal left by a stop before the master script
// ran, if there is one.
void DeleteJournalDraft(RunState& run);
// True when the files `a` and `b` name hold the same bytes. A rename by a
// new link that stopped before the old name was removed leaves one file
// under both names; a copy of the store that keeps no hard links makes two
// files alike of it.
bool SameBytes(RunState& run, const Text& a, const Text& b);
// Removes the journal's draft where it is a second name of the journal
// itself, as a rename by a new link leaves it when stopped before the old
// name is removed, or a copy of that: a draft that is another file is left
// as it is.
void DeleteDraftLinkedToJournal(RunState& run);

// The CRC-32 of input file `number` from its current position to its end,
// and the number of bytes read.
std::pair<std::uint64_t, std::uint32_t> FileChecksum(RunState& run, int number);

// The CRC-32 of the bytes of the file `path` names, read through the
// journal's file number.
std::uint32_t ContentChecksum(RunState& run, const Text& path);

}  // namespace dorozov
