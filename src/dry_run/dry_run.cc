#include "dry_run/dry_run.h"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <optional>

#include "base/run_error.h"
#include "console/break_signal.h"
#include "dry_run/dry_run_console.h"
#include "dry_run/dry_run_files.h"
#include "dry_run/dry_run_report.h"
#include "dry_run/dry_run_scratch.h"
#include "files/host_file_services.h"
#include "interpreter/host_command_interpreter.h"
#include "run/check_break.h"
#include "run/index_file.h"
#include "run/run_state.h"
#include "run/standard_output.h"
#include "run/store_names.h"
#include "sequence/first_contact_hint.h"
#include "sequence/image_drives.h"
#include "sequence/run_sequence.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

// The command interpreter of a dry run: it runs nothing, and keeps the
// command and the lines of the master script it names.
class DryRunInterpreter final : public CommandInterpreter {
 public:
  DryRunInterpreter(FileServices& files, ShellServices& shell) : files_(files), shell_(shell) {}

  // The completion names its master script without the extension. A host
  // program that a run could not start fails here as it would there.
  InterpreterOutcome Run(const std::optional<Text>& program, const Text& command) override {
    if (program && ::access(InterpreterProgramPath(shell_, *program).c_str(), X_OK) != 0) {
      launch_failed_ = true;
      throw RunError(kIllegalFunctionCall);
    }
    command_ = command;
    script_path_ = command + ".BAT";
    files_.Open(kMasterScriptFileNumber, script_path_, OpenMode::kInput);
    while (!AtEndOfFile(files_, kMasterScriptFileNumber))
      script_.push_back(ReadTextLine(files_, kMasterScriptFileNumber));
    files_.Close(kMasterScriptFileNumber);
    return {};
  }

  const std::optional<Text>& command() const { return command_; }
  // The interpreter program could not have been started: nothing renamed.
  bool launch_failed() const { return launch_failed_; }
  const Text& script_path() const { return script_path_; }
  const std::vector<Text>& script() const { return script_; }

 private:
  FileServices& files_;
  ShellServices& shell_;
  bool launch_failed_ = false;
  std::optional<Text> command_;
  Text script_path_;
  std::vector<Text> script_;
};

struct DryRunEnd {
  std::optional<DryRunResult> result;
  std::optional<RunError> error;
  std::optional<std::string> hint;
  // The error comes after the journal: the run would have renamed files.
  bool during_renames = false;
};

// A run would create a missing index; a dry run refuses it instead, with
// the 53, 76 or 68 of the open and the path. Its size is the index's as the
// run finds it.
void LookAtIndex(RunState& run, DryRunResult& result) {
  result.index_path = StorePath(run.settings.SystemDir(), kIndexName);
  CheckBreak(run);
  run.files.Open(kIndexFileNumber, result.index_path, OpenMode::kInput);
  result.index_bytes = run.files.Length(kIndexFileNumber);
  run.files.Close(kIndexFileNumber);
  result.records = static_cast<std::uint32_t>(result.index_bytes / kRecordLength);
}

// The unfinished completion that the sequence finished, as the report
// tells it: what the finish found done and to do before it began.
UnfinishedSortPlan UnfinishedOf(const RunState& run) {
  UnfinishedSortPlan unfinished;
  unfinished.system_dir = run.settings.SystemDir();
  unfinished.renames_done = run.resumed_renames_done;
  unfinished.renames_left = run.resumed_renames_left;
  unfinished.delete_lines = run.resumed_delete_lines;
  unfinished.without_journal = run.resumed_without_journal;
  return unfinished;
}

// The run's own top-level sequence on the dry run's seams, and what it did.
// Raises RunError and BreakEnd as the run would.
DryRunResult SimulateRun(RunState& run, DryRunInterpreter& interpreter) {
  DryRunResult result;
  const SequenceEnd end = RunSequence(
      run,
      SequenceHooks{.before_index = [&result](RunState& state) { LookAtIndex(state, result); }});
  run.files.CloseAll();
  if (run.resumed_completion) {
    result.unfinished = UnfinishedOf(run);
    return result;
  }
  if (end == SequenceEnd::kQuiet) {
    result.too_short = true;
    return result;
  }
  if (!interpreter.command())
    throw RunError(kInternalError, "Dry run: the completion ran no command");
  result.command = *interpreter.command();
  result.master_script_path = interpreter.script_path();
  result.master_script = interpreter.script();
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
    HostFileServices store(DriveSettingsOf(environment));
    DryRunFileServices files(store, scratch.path());
    DryRunConsole console;
    DryRunInterpreter interpreter(files, store);
    RunState run(files, console, interpreter, environment);
    try {
      end.result = SimulateRun(run, interpreter);
    } catch (const RunError& error) {
      end.error = error;
      end.during_renames = run.completion_pending && !interpreter.launch_failed();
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
    report = DryRunRefusal(*end.error, display, end.during_renames);
    exit_code = kDryRunRefused;
  } else {
    report = DryRunStopped();
    // The shell's status for the signal that stopped it: 130 for the break
    // key, 143 for SIGTERM, 129 for SIGHUP.
    const int signal_number = BreakSignals::FirstBreakSignal();
    exit_code = signal_number != 0 ? 128 + signal_number : kDryRunStopped;
  }
  const int output_error = WriteStandardOutput(report);
  if (end.hint) std::fprintf(stderr, "%s\n", end.hint->c_str());
  return EndAfterOutput(exit_code, output_error);
}

}  // namespace dorozov
