/*
 * Builds the text of the three ways a dry run can end: a result, a refusal or a stop by the break
 * key. Each function returns one string that starts with the shared heading, and paths and
 * messages from the run pass through the caller's converter. The result report sums the area rows
 * as it prints them, so its total cannot disagree with the rows above it.
 */
#include "dry_run/dry_run_report.h"

namespace dorozov {

namespace {

std::string CountsText(const EntryCounts& counts) {
  return "kept " + std::to_string(counts.kept) + " dead " + std::to_string(counts.dead) +
         " missing " + std::to_string(counts.missing) + " renumbered " +
         std::to_string(counts.renumbered);
}

std::string Heading() { return std::string(kDryRunHeading) + "\n"; }

}  // namespace

std::string DryRunReport(const DryRunResult& result, DisplayConverter& display) {
  std::string text = Heading();
  // An unfinished completion replaces the whole index report, so the return below leaves the index
  // fields and counts unread.
  if (result.unfinished) {
    const UnfinishedSortPlan& plan = *result.unfinished;
    text += "unfinished sort in " + display.Text(plan.system_dir) +
            (plan.without_journal ? " (left without a journal)" : "") + ": renames done " +
            std::to_string(plan.renames_done) + " to do " + std::to_string(plan.renames_left) +
            "\n";
    text += "a run would finish it: the renames to do and " + std::to_string(plan.delete_lines) +
            " delete lines, then FILES.TMP in place of FILES.DAT\n";
    return text;
  }
  text += "index " + display.Text(result.index_path) + " bytes " +
          std::to_string(result.index_bytes) + " records " + std::to_string(result.records) + "\n";
  if (result.too_short) {
    text += "nothing to do: an index of 512 bytes or less is left alone\n";
    return text;
  }
  EntryCounts total;
  for (std::size_t area = 0; area < result.counts.size(); ++area) {
    const EntryCounts& counts = result.counts[area];
    total.kept += counts.kept;
    total.dead += counts.dead;
    total.missing += counts.missing;
    total.renumbered += counts.renumbered;
    // The counts have one row more than the directories. That last row gathers entries whose area
    // code has no directory, so it prints as "other" without a path but still enters the total.
    if (area < result.area_dirs.size()) {
      text += "area " + std::to_string(area) + " " + CountsText(counts) + " dir " +
              display.Text(result.area_dirs[area]) + "\n";
    } else {
      text += "area other " + CountsText(counts) + "\n";
    }
  }
  text += "total " + CountsText(total) + "\n";
  // The index starts with a record that is not an entry, so 5 kept entries give 6 records.
  text += "new index records " + std::to_string(total.kept + 1) + "\n";
  text += "command " + display.Text(result.command) + "\n";
  text += "master script " + display.Text(result.master_script_path) + " lines " +
          std::to_string(result.master_script.size()) + "\n";
  for (const Text& line : result.master_script) text += display.Text(line) + "\n";
  return text;
}

std::string DryRunRefusal(const RunError& error, DisplayConverter& display, bool during_renames) {
  std::string text = Heading();
  text += "refused " + std::to_string(error.code()) + " " + display.Text(error.message());
  // Errors that name no file, such as 90, end after the message.
  if (!error.path().empty()) text += " (" + display.Text(error.path()) + ")";
  text += "\n";
  if (during_renames) {
    text += "a run would stop there with data files partly renamed; the next run finishes it\n";
  }
  return text;
}

std::string DryRunStopped() { return Heading() + "stopped by the break key\n"; }

}  // namespace dorozov
