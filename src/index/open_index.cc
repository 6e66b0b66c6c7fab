/*
 * Each opener joins the system directory from the settings with its fixed file name through
 * StorePath.
 */
#include "index/open_index.h"

#include "run/run_state.h"
#include "run/store_names.h"

namespace dorozov {

void OpenIndex(RunState& run) { run.index.Open(StorePath(run.settings.SystemDir(), kIndexName)); }

void OpenNewIndex(RunState& run) {
  run.new_index.Open(StorePath(run.settings.SystemDir(), kNewIndexName));
}

}  // namespace dorozov
