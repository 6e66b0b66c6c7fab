/*
 * Builds the closing lines from the flags and counts a run leaves in RunState, in the order
 * resumed completion, undeleted files, entry totals, unfinished completion. It changes nothing, so
 * it has to be called once the run has ended and those fields are final.
 */
#include "driver/run_summary.h"

#include <cstdint>

namespace dorozov {

std::string RunSummary(const RunState& run, int exit_code) {
  std::string text;
  if (run.resumed_completion) {
    text += run.resumed_without_journal
                ? "dorozov: finished a sort that was left unfinished without a journal\n"
                : "dorozov: finished the sort that an earlier run had left unfinished\n";
  }
  for (const Text& file : run.undeleted_files)
    text += "dorozov: could not delete " + file + "; it is left as a file that no entry names\n";
  EntryCounts total;
  for (const EntryCounts& counts : run.entry_counts) {
    total.kept += counts.kept;
    total.dead += counts.dead;
    total.missing += counts.missing;
    total.renumbered += counts.renumbered;
  }
  // The first term makes the whole sum 64 bits wide. Renumbered entries are left out because they
  // are not a fourth outcome: 3 kept, 2 dead and 1 missing already make the 6 entries of 7
  // records.
  const std::uint64_t entries = std::uint64_t{total.kept} + total.dead + total.missing;
  // Each entry (records 2 on) is counted once as kept, dead or missing.
  const bool pass_done =
      run.record_count >= 2 && static_cast<float>(entries) == run.record_count - 1;
  // A break ends a run only before the store changes.
  const bool store_changed =
      run.completion_pending || (exit_code == 0 && !run.fatal_error && !run.break_end);
  // A full pass that then ended in an error or a break, with no completion pending, changed
  // nothing, so its counts stay unreported.
  if (pass_done && store_changed) {
    text += "dorozov: kept " + std::to_string(total.kept) + " of " + std::to_string(entries) +
            " entries (dead " + std::to_string(total.dead) + ", missing " +
            std::to_string(total.missing) + "), " + std::to_string(total.renumbered) +
            " renumbered\n";
  }
  if (run.completion_pending && !run.unfinished_advice.empty()) {
    text += "dorozov: " + run.unfinished_advice + "\n";
  } else if (run.completion_pending) {
    text += "dorozov: the sort stopped before it was finished; run dorozov again to finish it\n";
  }
  return text;
}

}  // namespace dorozov
