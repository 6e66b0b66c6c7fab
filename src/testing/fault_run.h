#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/area_order.h"
#include "testing/fault_file_services.h"
#include "testing/fault_store_model.h"

namespace dorozov::testing {

// A fault of one host call of the run, the calls counted from the first one
// the run makes through the file services' Env.
struct HostCallPlan {
  std::uint64_t fail_at = 0;  // the call that fails with `error`; 0: none
  int error = 0;
  std::uint64_t short_write_at = 0;  // the write that takes half its bytes; 0: none
  // The call before which the run stops as in a crash: `at_stop` runs, and
  // from then on every host call fails. 0: none.
  std::uint64_t stop_at = 0;
  std::function<void()> at_stop;
  // The file system takes no no-replace flag, or no second names either.
  bool refuse_no_replace = false;
  bool refuse_links = false;
  // Sees every host call before it runs.
  std::function<void(const EnvCallInfo&)> observer;
};

// One host call of a run and the file operation it was made for (none for
// the calls made as the run's file services are set up).
struct HostCallRecord {
  EnvCallInfo call;
  std::optional<OperationInfo> operation;
};

// What one swept run is given.
struct SweepRunPlan {
  FaultPlan fault;
  int break_at = 0;  // the break check that raises the break request; 0: none
  std::function<void(const OperationInfo&)> observer;
  bool keep_log = false;
  std::string input = "Y\n";
  // False for a store that a crash model laid out anew: its files have new
  // inodes where a real crash keeps them.
  bool trust_inodes = true;
  HostCallPlan host;
  // How the master script's areas are carried out (nullopt: in order, as
  // the Env of the sweep is not the host's own).
  std::optional<AreaOrder> area_order;
};

struct SweepRunResult {
  int exit_code = -1;
  std::string output;
  int operations = 0;
  int break_checks = 0;
  std::optional<InjectedFault> injected;
  bool break_raised = false;
  bool break_after_script_started = false;
  std::vector<OperationInfo> log;
  std::uint64_t host_calls = 0;
  // The host call the host plan hit, with the file operation it was made
  // for; `injected` then names that operation.
  std::optional<HostCallRecord> host_injected;
  std::vector<HostCallRecord> host_log;  // kept with `keep_log`
};

// Runs the whole program in this process on the store below `store_dir`
// (drive C), on the real file services, console and command interpreter,
// the file services on a FaultEnv over the host's Env and wrapped by
// FaultFileServices (the interpreter's too), and the console by
// BreakAtCheckConsole. Screen output goes as plain lines
// to a file.
SweepRunResult RunSwept(const std::string& store_dir, const SweepRunPlan& plan);

// True when `output` holds a fatal error report line, for `message` when it
// is given.
bool HasFatalReport(const std::string& output, const std::string& message = "");

// A directory for many short-lived stores: on a memory file system when
// there is one, removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes `to` a fresh copy of the tree `from`, files written in name order.
void CopyTree(const std::string& from, const std::string& to);

// Writes `files` as a fresh tree at `to`.
void WriteTree(const TreeFiles& files, const std::string& to);

// Every regular file below `root`, by relative path (no dorozov code).
TreeFiles ReadTree(const std::string& root);

// The modification times of the data files below `root`, by content (the
// data files of a generated store all differ).
using TimesByContent = std::map<std::string, struct timespec>;
TimesByContent DataTimes(const std::string& root);
// Gives each data file below `root` the time its content had, as the
// files a crash leaves behind keep their times through renames.
void RestoreDataTimes(const std::string& root, const TimesByContent& times);

}  // namespace dorozov::testing
