#include "completion/unfinished_run.h"

#include "driver/check_break.h"
#include "driver/run_error.h"
#include "driver/run_state.h"
#include "driver/text_rules.h"

namespace dorozov {

namespace {

// What the marker tells whoever finds it.
constexpr std::string_view kMarkerText =
    "A sort stopped after it began to rename the data files: check the store before the next "
    "sort. FILES.TMP, or FILES.DAT once FILES.TMP is gone, is the index of the renamed "
    "files.\r\n";

Text MarkerPath(RunState& run) {
  return JoinText({run.settings.SystemDir(), "\\", kUnfinishedMarkerName});
}

}  // namespace

void RefuseUnfinishedRun(RunState& run) {
  CheckBreak(run);
  const Text& system_dir = run.settings.SystemDir();
  for (std::string_view name : {std::string_view("RENALL.BAT"), kUnfinishedMarkerName}) {
    if (run.files.Exists(JoinText({system_dir, "\\", name}))) {
      throw RunError(kUnfinishedRun,
                     "Unfinished run: " + std::string(name) + " found in " + system_dir);
    }
  }
}

void MarkUnfinishedRun(RunState& run) {
  // Closing a file this layer created syncs the file and its directory.
  run.files.Open(kMasterScriptFileNumber, MarkerPath(run), OpenMode::kOutput);
  run.files.Write(kMasterScriptFileNumber, kMarkerText);
  run.files.Close(kMasterScriptFileNumber);
}

void ClearUnfinishedRun(RunState& run) { run.files.Delete(MarkerPath(run)); }

}  // namespace dorozov
