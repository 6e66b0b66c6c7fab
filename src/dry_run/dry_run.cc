#include "dry_run/dry_run.h"

#include <cstdio>
#include <new>
#include <optional>

#include "base/run_error.h"
#include "completion/command_launch.h"
#include "completion/finish_completion.h"
#include "completion/master_script.h"
#include "completion/unfinished_run.h"
#include "config/read_configuration.h"
#include "driver/check_break.h"
#include "driver/first_contact_hint.h"
#include "driver/run_state.h"
#include "dry_run/dry_run_console.h"
#include "dry_run/dry_run_files.h"
#include "dry_run/dry_run_report.h"
#include "dry_run/dry_run_scratch.h"
#include "files/host_file_services.h"
#include "index/confirm_run.h"
#include "pass/renumber_pass.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

// A dry run hands nothing to the command interpreter.
class NoCommandInterpreter final : public CommandInterpreter {
 public:
  InterpreterOutcome Run(const std::optional<Text>&, const Text&) override {
    throw RunError(kInternalError, "Dry run: no command is run");
  }
};

struct DryRunEnd {
  std::optional<DryRunResult> result;
  std::optional<RunError> error;
  std::optional<std::string> hint;
};

// The master script as written, one text per line.
std::vector<Text> ReadMasterScript(RunState& run, const Text& path) {
  std::vector<Text> lines;
  run.files.Open(kMasterScriptFileNumber, path, OpenMode::kInput);
  while (!AtEndOfFile(run.files, kMasterScriptFileNumber))
    lines.push_back(ReadTextLine(run.files, kMasterScriptFileNumber));
  run.files.Close(kMasterScriptFileNumber);
  return lines;
}

// The run's own steps up to the completion's launch of the master script,
// on the dry run's seams. Raises RunError and BreakEnd as the run would.
DryRunResult SimulateSteps(RunState& run) {
  ReadConfiguration(run);
  DryRunResult result;
  if (const std::optional<CompletionPlan> plan = FindUnfinishedCompletion(run)) {
    const PlanProgress progress = AssessPlan(run, *plan);
    UnfinishedSortPlan& unfinished = result.unfinished.emplace();
    unfinished.system_dir = plan->system_dir;
    unfinished.renames_done = progress.renames_done;
    unfinished.renames_left = progress.renames_left;
    for (const AreaPlan& area : plan->areas) {
      for (const PlanStep& step : area.steps) unfinished.delete_lines += step.rename ? 0 : 1;
    }
    return result;
  }

  const Text& system_dir = run.settings.SystemDir();
  result.index_path = JoinText({system_dir, "\\FILES.DAT"});
  // A run would create a missing index; a dry run refuses instead. The
  // open raises 53, 76 or 68 with the path.
  CheckBreak(run);
  run.files.Open(kIndexFileNumber, result.index_path, OpenMode::kInput);
  run.files.Close(kIndexFileNumber);

  const bool go_ahead = ConfirmRun(run);
  result.index_bytes = run.index.Length();
  result.records = run.index.RecordCount();
  if (!go_ahead) {
    result.too_short = true;
    return result;
  }
  RenumberPass(run);
  CheckBreak(run);
  run.files.CloseAll();
  BuildMasterScript(run);

  result.command = JoinText({system_dir, "\\RENALL"});
  if (result.command.size() > kCommandLimit) throw RunError(kIllegalFunctionCall);
  result.master_script_path = JoinText({system_dir, "\\RENALL.BAT"});
  result.master_script = ReadMasterScript(run, result.master_script_path);
  for (int area = 0; area < kAreaCount; ++area)
    result.area_dirs[static_cast<std::size_t>(area)] = run.settings.AreaDir(area);
  result.counts = run.entry_counts;
  return result;
}

// Everything that touches the store lives in here, so that the store's lock
// and the scratch directory are gone when it returns.
DryRunEnd Simulate(const std::vector<std::string>& environment) {
  DryRunEnd end;
  try {
    ScratchDirectory scratch;
    HostFileServices store(HostFileSettings::FromEnvironment(environment));
    DryRunFileServices files(store, scratch.path());
    DryRunConsole console;
    NoCommandInterpreter interpreter;
    RunState run(files, console, interpreter, environment);
    try {
      end.result = SimulateSteps(run);
      run.files.CloseAll();
    } catch (const RunError& error) {
      end.error = error;
      end.hint = FirstContactHint(error, store, environment);
    }
  } catch (const BreakEnd&) {
  } catch (const RunError& error) {
    end.error = error;
  } catch (const std::bad_alloc&) {
    end.error = RunError(kOutOfMemory);
  } catch (const std::exception&) {
    end.error = RunError(kInternalError);
  }
  return end;
}

}  // namespace

int RunDryRun(const std::vector<std::string>& environment) {
  DryRunEnd end = Simulate(environment);
  DisplayConverter display(LocaleDisplayEncoding());
  int exit_code = kDryRunReported;
  std::string report;
  if (end.result) {
    report = DryRunReport(*end.result, display);
  } else if (end.error) {
    report = DryRunRefusal(*end.error, display);
    exit_code = kDryRunRefused;
  } else {
    report = DryRunStopped();
    exit_code = kDryRunStopped;
  }
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  if (end.hint) std::fprintf(stderr, "%s\n", end.hint->c_str());
  return exit_code;
}

}  // namespace dorozov
