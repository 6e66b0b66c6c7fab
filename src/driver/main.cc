#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/dry_run.h"
#include "driver/first_contact_hint.h"
#include "driver/program.h"
#include "driver/run_state.h"
#include "platform/host_command_interpreter.h"
#include "platform/host_console.h"
#include "platform/host_file_services.h"

extern char** environ;

namespace {

constexpr char kUsage[] =
    "Usage: dorozov [--dry-run | --help | --version]\n"
    "\n"
    "Compacts an entry store: reads CONFIG.DAT in the current directory, drops\n"
    "dead entries and entries whose data file is missing from FILES.DAT,\n"
    "renumbers the others 1, 2, 3 ..., writes the new index and has a batch\n"
    "script delete and rename the data files to match. It asks once before it\n"
    "starts; answer Y to go ahead.\n"
    "\n"
    "  --dry-run  do everything up to the renaming in a scratch directory and\n"
    "             print what a run would do; asks nothing, changes nothing\n"
    "\n"
    "Environment:\n"
    "  DOROZOV_DRIVE_<L>      host directory that is the root of drive L (A-Z);\n"
    "                         a drive without one is the working directory\n"
    "  DOROZOV_DEFAULT_DRIVE  the current drive (default C)\n"
    "  COMSPEC                host program that runs the batch script with /C;\n"
    "                         without it the built-in interpreter runs it\n"
    "\n"
    "The screen needs a terminal of 80 x 25 (UTF-8 or Shift-JIS). With input or\n"
    "output redirected it runs headless: the answer is read from standard input\n"
    "and everything shown is written to standard output as plain lines.\n"
    "\n"
    "Exit codes: 0 after a normal end, a quiet end (index too short, or an\n"
    "answer other than Y) or the break key; 255 after a fatal error.\n"
    "\n"
    "See the manual page dorozov(1) for CONFIG.DAT, the dialogue and what each\n"
    "end leaves on disk.\n";

constexpr char kVersion[] = "dorozov 1.0.0\n";

}  // namespace

int main(int argc, char** argv) {
  bool dry_run = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dry-run") == 0) dry_run = true;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs(kVersion, stdout);
      return 0;
    }
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  if (dry_run) return dorozov::RunDryRun(environment);

  dorozov::HostFileServices files(dorozov::HostFileSettings::FromEnvironment(environment));
  dorozov::HostConsole console(STDIN_FILENO, STDOUT_FILENO);
  dorozov::HostCommandInterpreter interpreter(files, console);
  dorozov::RunState run(files, console, interpreter, environment);
  const int exit_code = dorozov::RunProgram(run);
  // The screen is restored by now; the hint follows it on standard error.
  if (run.fatal_error) {
    if (auto hint = dorozov::FirstContactHint(*run.fatal_error, files, environment))
      std::fprintf(stderr, "%s\n", hint->c_str());
  }
  return exit_code;
}
