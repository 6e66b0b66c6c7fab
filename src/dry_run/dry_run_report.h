#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "console/display_encoding.h"
#include "run/run_state.h"

namespace dorozov {

// What a dry run found out: the index, what the pass would do with each
// area's entries, and the master script the completion would run.
// What finishing an earlier run's unfinished completion would do.
struct UnfinishedSortPlan {
  Text system_dir;
  std::uint32_t renames_done = 0;
  std::uint32_t renames_left = 0;
  std::uint32_t delete_lines = 0;  // every delete of the plan is tried again
  // Left with no journal: the plan was rebuilt from the traces.
  bool without_journal = false;
};

struct DryRunResult {
  // Set when the store holds an unfinished completion: a run would finish
  // it and do nothing else.
  std::optional<UnfinishedSortPlan> unfinished;
  Text index_path;  // SystemDir + "\FILES.DAT"
  std::uint64_t index_bytes = 0;
  std::uint32_t records = 0;
  bool too_short = false;  // 512 bytes or less: a run would end quietly
  std::array<Text, kAreaCount> area_dirs;
  std::array<EntryCounts, kAreaCount + 1> counts{};
  Text command;                     // SystemDir + "\RENALL"
  Text master_script_path;          // SystemDir + "\RENALL.BAT"
  std::vector<Text> master_script;  // its lines, without line ends
};

// The first line of every dry-run report.
inline constexpr char kDryRunHeading[] = "dorozov dry run: the store is unchanged";

// The report of a dry run that got through, one "\n"-ended line each:
//   dorozov dry run: the store is unchanged
//   index <path> bytes <n> records <n>
// or, for a store whose last completion is unfinished,
//   unfinished sort in <SystemDir>: renames done <n> to do <n>
//   a run would finish it: the renames to do and <n> delete lines, then
//   FILES.TMP in place of FILES.DAT  (one line)
// then either
//   nothing to do: an index of 512 bytes or less is left alone
// or
//   area <0|1|2> kept <n> dead <n> missing <n> renumbered <n> dir <path>
//   area other kept 0 dead <n> missing <n> renumbered 0
//   total kept <n> dead <n> missing <n> renumbered <n>
//   new index records <n>
//   command <path>
//   master script <path> lines <n>
//   <the n lines of the master script>
// Shift-JIS texts are given in `display`'s encoding.
std::string DryRunReport(const DryRunResult& result, DisplayConverter& display);

// The report of a dry run that a refusal or failure stopped:
//   dorozov dry run: the store is unchanged
//   refused <code> <message>[ (<DOS path>)]
// When the run would meet the error only after it began to rename data
// files (`during_renames`), a line says so:
//   a run would stop there with data files partly renamed; the next run finishes it
std::string DryRunRefusal(const RunError& error, DisplayConverter& display,
                          bool during_renames = false);

// The report of a dry run that the break key stopped.
std::string DryRunStopped();

}  // namespace dorozov
