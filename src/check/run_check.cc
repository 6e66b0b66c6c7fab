#include "check/run_check.h"

#include <new>

#include "base/run_error.h"
#include "check/check_findings.h"
#include "check/check_words.h"
#include "check/store_check.h"
#include "dry_run/dry_run_console.h"
#include "dry_run/dry_run_files.h"
#include "dry_run/dry_run_scratch.h"
#include "files/host_file_services.h"
#include "interpreter/command_interpreter.h"
#include "run/run_state.h"
#include "run/standard_output.h"
#include "sequence/image_drives.h"

namespace dorozov {

namespace {

// The command interpreter of a check: a check runs no command.
class NoInterpreter final : public CommandInterpreter {
 public:
  InterpreterOutcome Run(const std::optional<Text>&, const Text&) override {
    throw RunError(kInternalError, "Check: a command was to be run");
  }
};

// Everything that touches the store lives in here, so that the store's lock
// and the scratch directory are gone when it returns.
void Check(const std::vector<std::string>& environment, CheckFindings& findings) {
  try {
    ScratchDirectory scratch;
    HostFileServices store(DriveSettingsOf(environment));
    DryRunFileServices files(store, scratch.path());
    DryRunConsole console;
    NoInterpreter interpreter;
    RunState run(files, console, interpreter, environment);
    CheckStore(run, store, findings);
  } catch (const BreakEnd&) {
    findings.Stop("stopped", "check", "told to stop before the check was done");
  } catch (const RunError& error) {
    findings.Stop("failed", error.path().empty() ? Text("check") : error.path(), ErrorWords(error));
  } catch (const std::bad_alloc&) {
    findings.Stop("failed", "check", ErrorWords(RunError(kOutOfMemory)));
  }
}

}  // namespace

int RunCheck(const std::vector<std::string>& environment, bool verbose) {
  CheckFindings findings(verbose);
  Check(environment, findings);
  DisplayConverter display(LocaleDisplayEncoding());
  const int output_error = WriteStandardOutput(findings.Report(display));
  // Findings that could not be written are a check that did not finish.
  if (output_error == 0) return findings.ExitStatus();
  return findings.ExitStatus() | EndAfterOutput(kCheckUnfinished, output_error);
}

}  // namespace dorozov
