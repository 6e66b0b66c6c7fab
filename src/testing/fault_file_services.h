#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/fault_env.h"
#include "testing/forwarding_file_services.h"

namespace dorozov::testing {

// Where a run stood when an operation came: before the master script's
// lines began to run, while they ran, or after.
enum class ScriptPhase { kBefore, kDuring, kAfter };

// One counted file operation: a call that reaches the system. Consume,
// closing a number that is not open, and a close-all with nothing open do
// not count.
struct OperationInfo {
  int index = 0;  // 1-based position among the counted operations of the run
  FileOperation operation = FileOperation::kOpen;
  int number = 0;
  Text path;
  ScriptPhase phase = ScriptPhase::kBefore;
  std::optional<OpenMode> open_mode;  // for kOpen
  // The operation hands bytes to the system now (a record write that goes
  // out at once, or the flush of buffered output or of a record file's
  // gathered writes), so a short write can be made.
  bool transfers = false;
};

// Which operation fails, and how: the `fail_at`-th counted operation (0:
// none), or the `match_occurrence`-th one of `match_operation` whose path
// contains `match_path`. With `short_write` the operation runs, but the host
// layer takes only half of the bytes it hands over (the Env's file size
// limit is lowered around the call); otherwise it fails before it runs with
// the error of ErrorFor.
struct FaultPlan {
  int fail_at = 0;
  std::optional<FileOperation> match_operation;
  std::string match_path;
  int match_occurrence = 1;
  bool short_write = false;
};

struct InjectedFault {
  OperationInfo operation;
  bool short_write = false;
  int code = 0;  // the DOS code raised; 0 for a short write
};

// The host error a failing operation gets, and the DOS code it maps to:
// ENOSPC for a write, EIO for a read or a lookup, EACCES for an open, a
// delete or a directory change, EBUSY for a rename, ENODEV for a drive.
int FaultCodeFor(FileOperation operation, bool record_file);

// File services that count the operations of a run, the interpreter's
// included, and make one of them fail as the plan says. `observer` sees
// every counted operation before it runs (also in runs without a fault).
// `env` is the Env under `inner`, which makes the short writes.
class FaultFileServices : public ForwardingFileServices {
 public:
  FaultFileServices(HostFileServices& inner, FaultEnv& env, FaultPlan plan,
                    std::function<void(const OperationInfo&)> observer = {});
  ~FaultFileServices() override;

  void Open(int number, const Text& path, OpenMode mode) override;
  void Close(int number) override;
  void CloseAll() override;
  std::size_t Read(int number, char* data, std::size_t size) override;
  void Consume(int number, std::size_t count) override;
  void Write(int number, std::string_view bytes) override;
  void Seek(int number, std::uint64_t position) override;
  void BeginBatch() override;
  void EndBatch() override;

  int operations() const { return count_; }
  // The operations of the run in order (kept only when `keep_log`).
  const std::vector<OperationInfo>& log() const { return log_; }
  void set_keep_log(bool keep) { keep_log_ = keep; }
  const std::optional<InjectedFault>& injected() const { return injected_; }
  ScriptPhase phase() const;

 protected:
  void Before(FileOperation operation, int number, const Text& path) override;

 private:
  struct Tracked {
    OpenMode mode = OpenMode::kInput;
    std::string host_path;
    std::uint64_t position = 0;  // record files
    // The file's length with every write handed to Write: output files from
    // empty, record files from their length at the open.
    std::uint64_t written = 0;
  };
  // The file size limit that makes the transfer of this operation short,
  // or nothing when it hands over fewer than two bytes.
  std::optional<std::uint64_t> ShortLimit(FileOperation operation, int number,
                                          std::size_t write_size) const;
  // The limit that makes short the write of what the file's buffer holds:
  // buffered output, or a record file's gathered writes.
  std::optional<std::uint64_t> PendingOutputLimit(const Tracked& file) const;
  bool AnyOpen() const;
  void LowerFileSizeLimit(std::uint64_t limit);
  void RestoreFileSizeLimit();

  FaultEnv& env_;
  FaultPlan plan_;
  std::function<void(const OperationInfo&)> observer_;
  int count_ = 0;
  int matches_ = 0;
  int batch_depth_ = 0;
  bool script_done_ = false;
  bool master_script_read_ = false;  // RENALL.BAT has been opened for reading
  bool script_batch_ = false;        // the script's batch has begun
  bool keep_log_ = false;
  std::vector<OperationInfo> log_;
  std::optional<InjectedFault> injected_;
  std::map<int, Tracked> tracked_;
  std::size_t pending_write_size_ = 0;
  std::optional<OpenMode> pending_open_mode_;
  bool skip_count_ = false;
};

}  // namespace dorozov::testing
