#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "check/run_check.h"
#include "console/break_signal.h"
#include "console/host_console.h"
#include "driver/end_program.h"
#include "driver/program.h"
#include "driver/run_summary.h"
#include "dry_run/dry_run.h"
#include "files/host_file_services.h"
#include "interpreter/host_command_interpreter.h"
#include "run/run_state.h"
#include "run/standard_output.h"
#include "sequence/first_contact_hint.h"
#include "sequence/image_drives.h"

extern char** environ;

namespace {

constexpr char kUsage[] =
    "Usage: dorozov [--dry-run | --check [--verbose] | --help | --version]\n"
    "\n"
    "Compacts an entry store: reads CONFIG.DAT in the current directory, drops\n"
    "dead entries and entries whose data file is missing from FILES.DAT,\n"
    "renumbers the others 1, 2, 3 ..., writes the new index and has a batch\n"
    "script delete and rename the data files to match. It asks once before it\n"
    "starts; answer Y to go ahead.\n"
    "\n"
    "  --dry-run  do everything up to the renaming in a scratch directory and\n"
    "             print what a run would do; asks nothing, changes nothing\n"
    "  --check    read the store as a sort would meet it and print one line for\n"
    "             each fault found, then the totals; changes nothing\n"
    "  --verbose  with --check: notes too (dead entries, what a sort renumbers)\n"
    "\n"
    "Environment:\n"
    "  DOROZOV_DRIVE_<L>      host directory that is the root of drive L (A-Z),\n"
    "                         or a PC-98 disk image (image#N: its Nth FAT\n"
    "                         partition); a drive without one is the working\n"
    "                         directory\n"
    "  DOROZOV_DEFAULT_DRIVE  the current drive (default C)\n"
    "  COMSPEC                host program that runs the batch script with /C;\n"
    "                         without it the built-in interpreter runs it\n"
    "\n"
    "The screen needs a terminal of 80 x 25 (UTF-8 or Shift-JIS). With input or\n"
    "output redirected it runs headless: the answer is read from standard input\n"
    "and everything shown is written to standard output as plain lines.\n"
    "\n"
    "A run that compacted the store ends with one line on standard error: how\n"
    "many entries were kept, dropped and renumbered. A fatal error is told there\n"
    "too, in one line.\n"
    "\n"
    "Exit codes:\n"
    "  0    a normal end, a quiet end (index too short, or an answer other\n"
    "       than Y) or the break key; a dry run that printed its report\n"
    "  1    as 0, but standard output could not be written (said on standard\n"
    "       error); a run that had begun changing the store finished it\n"
    "  2    the command line was refused (an unknown option or an argument);\n"
    "       nothing was read or changed\n"
    "  1, 4, 8 and their sums, with --check: warnings found (1), errors found\n"
    "       (4), the check could not finish (8); 0 when the store is clean\n"
    "  129  told to end from outside by SIGHUP: the run stopped as at the break\n"
    "       key, or finished the store first once it had begun changing it\n"
    "  130  a dry run stopped by the break key (by another signal n: 128 + n)\n"
    "  143  the same as 129, for SIGTERM\n"
    "  255  a fatal error (a dry run: the run would be refused or failed)\n"
    "\n"
    "See the manual page dorozov(1) for CONFIG.DAT, the dialogue and what each\n"
    "end leaves on disk.\n"
    "\n"
    "Report bugs at " DOROZOV_HOMEPAGE "\n";

constexpr char kVersion[] = "dorozov " DOROZOV_VERSION
                            "\n"
                            "Copyright (C) " DOROZOV_COPYRIGHT
                            "\n"
                            "License MIT: <https://opensource.org/licenses/MIT>\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n";

// The exit code of a refused command line.
constexpr int kUsageRefused = 2;

enum class Mode { kRun, kDryRun, kCheck, kCheckVerbose, kShowHelp, kShowVersion };

enum OptionCode : int {
  kDryRunOption = 256,
  kCheckOption,
  kVerboseOption,
  kHelpOption,
  kVersionOption
};

// Writes the refusal of a command line to standard error; returns no mode.
std::optional<Mode> Refuse(const std::string& what) {
  std::fprintf(stderr, "dorozov: %s; see dorozov --help.\n", what.c_str());
  return std::nullopt;
}

// The mode the command line asks for, or none (after a message on standard
// error) when it holds anything but the long options: an unknown option, a
// value given to one of them, an argument, "-" or "--", --check with
// --dry-run, --verbose without --check. A run that compacts is only ever
// started by an empty command line.
std::optional<Mode> ParseCommandLine(int argc, char** argv) {
  static const option kOptions[] = {
      {"dry-run", no_argument, nullptr, kDryRunOption},
      {"check", no_argument, nullptr, kCheckOption},
      {"verbose", no_argument, nullptr, kVerboseOption},
      {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  bool dry_run = false, check = false, verbose = false, help = false, version = false;
  opterr = 0;
  // "-": arguments come back in order as code 1 instead of being moved to
  // the end; no short options.
  for (;;) {
    const int before = optind;
    const int code = getopt_long(argc, argv, "-", kOptions, nullptr);
    if (code == -1) break;
    const char* given = argv[optind > before ? optind - 1 : optind];
    switch (code) {
      case kDryRunOption:
        dry_run = true;
        break;
      case kCheckOption:
        check = true;
        break;
      case kVerboseOption:
        verbose = true;
        break;
      case kHelpOption:
        help = true;
        break;
      case kVersionOption:
        version = true;
        break;
      case 1:
        return Refuse("unexpected argument '" + std::string(optarg) + "'");
      default:
        if (std::strncmp(given, "--", 2) != 0)
          return Refuse("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
        if (optopt != 0)
          return Refuse("option '" + std::string(given, std::strcspn(given, "=")) +
                        "' takes no value");
        return Refuse("unknown option '" + std::string(given) + "'");
    }
  }
  // getopt_long takes "--" as the end of the options and stops after it.
  if (optind > 1 && std::strcmp(argv[optind - 1], "--") == 0)
    return Refuse("unexpected argument '--'");
  if (help) return Mode::kShowHelp;
  if (version) return Mode::kShowVersion;
  if (check && dry_run) return Refuse("options '--check' and '--dry-run' exclude each other");
  if (verbose && !check) return Refuse("option '--verbose' goes with '--check'");
  if (check) return verbose ? Mode::kCheckVerbose : Mode::kCheck;
  return dry_run ? Mode::kDryRun : Mode::kRun;
}

// Gives each of standard input, output and error that was started closed
// /dev/null opened for reading only, so that no file the run opens takes its
// number and so that writes to it fail as they would have.
void HoldStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened != fd && opened >= 0) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  HoldStandardDescriptors();
  const std::optional<Mode> mode = ParseCommandLine(argc, argv);
  if (!mode) return kUsageRefused;
  if (*mode == Mode::kShowHelp)
    return dorozov::EndAfterOutput(0, dorozov::WriteStandardOutput(kUsage));
  if (*mode == Mode::kShowVersion)
    return dorozov::EndAfterOutput(0, dorozov::WriteStandardOutput(kVersion));
  const bool dry_run = *mode == Mode::kDryRun;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  if (dry_run) return dorozov::RunDryRun(environment);
  if (*mode == Mode::kCheck || *mode == Mode::kCheckVerbose)
    return dorozov::RunCheck(environment, *mode == Mode::kCheckVerbose);

  dorozov::HostFileServices files(dorozov::DriveSettingsOf(environment));
  dorozov::HostConsole console(STDIN_FILENO, STDOUT_FILENO);
  dorozov::HostCommandInterpreter interpreter(files, console);
  dorozov::RunState run(files, console, interpreter, environment);
  int exit_code = dorozov::RunProgram(run);
  // The screen is restored by now (after any key wait); the error, the
  // summary and the hint follow it on standard error.
  if (run.fatal_error) std::fputs(dorozov::FatalErrorLine(*run.fatal_error).c_str(), stderr);
  std::fputs(dorozov::RunSummary(run, exit_code).c_str(), stderr);
  if (run.fatal_error) {
    if (auto hint = dorozov::FirstContactHint(*run.fatal_error, files, environment))
      std::fprintf(stderr, "%s\n", hint->c_str());
  }
  exit_code = dorozov::EndAfterOutput(exit_code, console.output_error());
  // Told to end from outside: the shell's status for a signal, though the
  // run stopped (or, in its completion, finished) as at the break key.
  if (const int signal_number = dorozov::BreakSignals::OutsideSignal())
    exit_code = 128 + signal_number;
  return exit_code;
}
