#pragma once

#include <string>
#include <vector>

#include "testing/fault_run.h"
#include "testing/fault_store_model.h"

namespace dorozov::testing {

// A generated store of `entries` entries in three areas, in a scratch
// directory, with its model.
struct SweepStore {
  explicit SweepStore(int entries = 150, std::uint32_t seed = 7);
  ScratchDir scratch;
  std::string template_dir;
  StoreModel model;
  // A fresh copy of the store at `name` below the scratch directory.
  std::string FreshCopy(const std::string& name) const;
};

// What the next run on the store a stop left behind did.
enum class NextRun {
  kFresh,    // found nothing unfinished and compacted the store itself
  kResumed,  // finished the completion that the stop left
};

// Runs the program again on `dir` (answer Y) and checks that it leaves
// exactly the store an uninterrupted run leaves: FILES.DAT the new index,
// the data files as the model's final data, and nothing else of the run
// (CONFIG.DAT aside). Problems are appended to `problems`.
NextRun CheckNextRunFinishes(const StoreModel& model, const std::string& dir,
                             std::vector<std::string>& problems, bool laid_out_anew = false);

// Problems with `after` as the store an uninterrupted run leaves.
std::vector<std::string> FinishedStoreProblems(const StoreModel& model, const TreeFiles& after);

// Problems with the store `after` that a run stopped by `result`'s fault
// left: the way it ended, the stage, lost data, partial records and lines.
std::vector<std::string> JudgeFaultRun(const StoreModel& model, const SweepRunResult& result,
                                       const TreeFiles& after);

// True when every kept entry's data is under its new name.
bool AllUnderNewNames(const StoreModel& model, const TreeFiles& after);

// A one-line description of an operation for failure messages.
std::string Describe(const OperationInfo& operation);

}  // namespace dorozov::testing
