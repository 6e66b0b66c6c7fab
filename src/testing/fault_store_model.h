#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorozov::testing {

// Files of a store tree by relative path ("SYS/FILES.DAT", "AREA0/5.KPX").
using TreeFiles = std::map<std::string, std::string>;

// The store of a generated tree (system directory SYS, areas AREA0 to
// AREA2 below the root), read with this model's own parsing of the index
// records, and what a correct compaction of it gives. Nothing of dorozov's
// own code is used to read or predict.
struct StoreModel {
  // Reads the store as it stands before a run. Entry numbers must be plain
  // whole numbers, areas 0 to 2.
  static StoreModel FromTree(const TreeFiles& before);

  std::string original_index;
  std::string new_index;        // FILES.TMP as the pass writes it
  std::string area_scripts[3];  // each REND.BAT
  std::string master_script;    // RENALL.BAT
  TreeFiles original_data;      // the data files before the run
  TreeFiles final_data;         // the data files after a correct run
  // Every kept entry's data content with its old and new path.
  struct Kept {
    std::string old_path;
    std::string new_path;
  };
  std::map<std::string, Kept> kept;
};

// The store states a stop may leave behind.
enum class StoreStage {
  kUnchanged,  // FILES.DAT and every data file as before the run
  // The next two leave the unfinished marker or RENALL.BAT, so that the next
  // run refuses.
  kMidScript,   // old index; some script lines done
  kRenumbered,  // data files renumbered, old or no FILES.DAT, complete FILES.TMP
  kFinished,    // new index, data files renumbered
};
const char* StageName(StoreStage stage);

// The stage `after` is in, or nothing with the reason when it is in none.
std::optional<StoreStage> StageOf(const StoreModel& model, const TreeFiles& after,
                                  std::string* why);

// Kept entries whose data is gone, or not exactly once under its old or its
// new name, and data that turned up under a name no line gives it.
std::vector<std::string> LostData(const StoreModel& model, const TreeFiles& after);

// Problems with the files a run writes: FILES.TMP not a whole number of
// records or not the start of the new index, a script that is not the start
// of its expected lines ending at a line end, files nobody should write.
std::vector<std::string> SideFileProblems(const StoreModel& model, const TreeFiles& after);

// Data files of `tree` (area files other than REND.BAT).
TreeFiles DataFiles(const TreeFiles& tree);

// The relative path of the marker a run keeps while its data files may be
// renamed.
std::string UnfinishedMarkerPath();

}  // namespace dorozov::testing
