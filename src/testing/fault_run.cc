/*
 * Runs the whole program inside the test process on a store directory, with faults planned at two
 * levels: single host calls in FaultEnv, and whole file operations in FaultFileServices above it.
 * RunSwept stacks these layers, links each host call to the file operation that caused it, and
 * gathers the outcome in a SweepRunResult. The other functions make, copy and read the trees such
 * runs work on, and carry file times across a rewrite by content.
 */
#include "testing/fault_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "base/scope_end.h"
#include "console/host_console.h"
#include "driver/program.h"
#include "files/host_file_services.h"
#include "host/posix_env.h"
#include "interpreter/host_command_interpreter.h"
#include "run/run_state.h"
#include "testing/fault_console.h"
#include "testing/store_builder.h"

namespace dorozov::testing {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a system without /dev/shm fall through to the temporary directory
// instead of throwing.
std::string ScratchBase() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path().string();
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp replaces the X characters in place, so after the call `pattern` holds the name of the
  // directory made.
  std::string pattern = ScratchBase() + "/dorozov-sweep.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // An exception leaving a destructor would end the process, so a failed removal is ignored.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// The source is read into memory whole before the target is cleared. Copies get new inodes and
// times; DataTimes and RestoreDataTimes carry the times over where they matter.
void CopyTree(const std::string& from, const std::string& to) { WriteTree(ReadTree(from), to); }

void WriteTree(const TreeFiles& files, const std::string& to) {
  std::error_code ignored;
  fs::remove_all(to, ignored);
  fs::create_directories(to);
  // Made even when no file goes into them: an area without data still needs the directory that the
  // script's CD line enters.
  for (const char* dir : {"SYS", "AREA0", "AREA1", "AREA2"})
    fs::create_directories(fs::path(to) / dir);
  for (const auto& [path, bytes] : files) {
    fs::create_directories((fs::path(to) / path).parent_path());
    WriteFileBytes((fs::path(to) / path).string(), bytes);
  }
}

TreeFiles ReadTree(const std::string& root) { return SnapshotTree(root); }

TimesByContent DataTimes(const std::string& root) {
  TimesByContent times;
  for (const auto& [path, bytes] : DataFiles(ReadTree(root))) {
    struct stat info;
    // Keyed by content, so files with equal bytes would share one entry and the last one read
    // would win.
    if (::stat((fs::path(root) / path).c_str(), &info) == 0) times[bytes] = info.st_mtim;
  }
  return times;
}

void RestoreDataTimes(const std::string& root, const TimesByContent& times) {
  for (const auto& [path, bytes] : DataFiles(ReadTree(root))) {
    auto found = times.find(bytes);
    if (found == times.end()) continue;
    // utimensat takes the access time and the modification time; both get the saved one.
    const struct timespec both[2] = {found->second, found->second};
    ::utimensat(AT_FDCWD, (fs::path(root) / path).c_str(), both, 0);
  }
}

bool HasFatalReport(const std::string& output, const std::string& message) {
  const std::string report = " in line No line number in module DOROZOV  at address ";
  std::size_t at = output.find(report);
  if (at == std::string::npos) return false;
  if (message.empty()) return true;
  // The message must stand at the very start of the report's line. With "a\nDisk full" before the
  // report text, `at` is 11, the line break is at 1, and the comparison starts at 2. A report with
  // another message does not end the search.
  for (; at != std::string::npos; at = output.find(report, at + 1)) {
    const std::size_t line_start = output.rfind('\n', at);
    const std::size_t begin = line_start == std::string::npos ? 0 : line_start + 1;
    if (output.compare(begin, message.size(), message) == 0) return true;
  }
  return false;
}

SweepRunResult RunSwept(const std::string& store_dir, const SweepRunPlan& plan) {
  // Input and output lie apart from the store, so they never show up in the tree that is judged.
  ScratchDir io;
  WriteFileBytes(io / "input", plan.input);
  const int input_fd = ::open((io / "input").c_str(), O_RDONLY | O_CLOEXEC);
  const int output_fd =
      ::open((io / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (input_fd < 0 || output_fd < 0) throw std::runtime_error("cannot open run i/o");

  // Lives outside the block because the observer writes into it. The block destroys the console
  // and the file services before the output file is read back.
  SweepRunResult result;
  {
    auto env = std::make_shared<FaultEnv>(PosixEnv::Instance());
    const HostCallPlan& host = plan.host;
    // The faults are set before the file services exist, so host calls made during their setup are
    // counted too.
    if (host.fail_at != 0) env->FailCall(host.fail_at, host.error);
    if (host.short_write_at != 0) env->ShortWriteAt(host.short_write_at);
    if (host.stop_at != 0) {
      env->StopAt(host.stop_at, [&host](const EnvCallInfo&) {
        if (host.at_stop) host.at_stop();
      });
    }
    if (host.refuse_no_replace) env->RefuseNoReplace();
    if (host.refuse_links) env->RefuseLinks();
    // The file operation each host call is made for, in the phase the run
    // is in when the call comes (a batch's end syncs after the operation
    // before it).
    std::optional<OperationInfo> operation;
    const FaultFileServices* watched = nullptr;
    env->Observe([&](const EnvCallInfo& call) {
      if (host.observer) host.observer(call);
      // `operation` was noted when it began, and the phase may have moved on since; `watched` is
      // null while no wrapper exists.
      if (operation && watched != nullptr) operation->phase = watched->phase();
      if (plan.keep_log) result.host_log.push_back({call, operation});
      const bool hit = call.number == host.fail_at || call.number == host.short_write_at ||
                       call.number == host.stop_at;
      if (hit && !result.host_injected) result.host_injected = HostCallRecord{call, operation};
    });
    HostFileSettings settings;
    settings.working_directory = store_dir;
    settings.trust_inodes = plan.trust_inodes;
    settings.host_env = env;
    settings.area_order = plan.area_order;
    HostFileServices host_files(settings);
    // Runs before the operation itself, so the host calls it causes already find it in
    // `operation`.
    FaultFileServices files(host_files, *env, plan.fault, [&](const OperationInfo& info) {
      operation = info;
      if (plan.observer) plan.observer(info);
    });
    files.set_keep_log(plan.keep_log);
    // Locals are destroyed in reverse order: `unwatch` clears the pointer first, then `files`
    // goes, and `host_files` may still make observed calls after that.
    watched = &files;
    // The file services close what is left after the wrapper is gone.
    const ScopeEnd unwatch([&watched] { watched = nullptr; });
    HostConsole host_console(input_fd, output_fd);
    BreakAtCheckConsole console(host_console, plan.break_at,
                                [&files] { return files.phase() != ScriptPhase::kBefore; });
    // The interpreter shares the program's wrapped services, so its deletes and renames count in
    // the same sequence.
    HostCommandInterpreter interpreter(files, files, console);
    RunState run(files, console, interpreter, {});
    // The results are copied out below while the console, the services and the Env still exist.
    result.exit_code = RunProgram(run);
    result.operations = files.operations();
    result.injected = files.injected();
    result.log = files.log();
    result.break_checks = console.checks();
    result.break_raised = console.raised();
    result.break_after_script_started = console.raised_after_script_started();
    result.host_calls = env->calls();
    // A host call that failed or wrote short stands for the operation it
    // was made for.
    if (!result.injected && result.host_injected && result.host_injected->operation &&
        env->injected())
      result.injected = InjectedFault{*result.host_injected->operation,
                                      host.short_write_at != 0 && host.fail_at == 0, 0};
  }
  ::close(input_fd);
  ::close(output_fd);
  result.output = ReadFileBytes(io / "output");
  return result;
}

}  // namespace dorozov::testing
