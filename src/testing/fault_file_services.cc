/*
 * Counts file operations and injects one planned fault into them: a DOS error raised as RunError,
 * or a file size limit in the FaultEnv that cuts output short. The overrides leave the open mode
 * or write size where Before can read it, forward the call, and update the tracked file after it
 * succeeds. From the bytes given to a file and its size on disk, ShortLimit works out whether an
 * operation will hand data to the system and where to cut it. Batches, together with the opening
 * of the master script, place each operation before, during or after the script.
 */
#include "testing/fault_file_services.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/run_error.h"
#include "files/host_errors.h"
#include "files/open_file.h"

namespace dorozov::testing {

namespace {

// Record files are written at a position and may be overwritten, so they get their own error
// mapping and their own rule for when gathered bytes leave the buffer.
bool IsRecordMode(OpenMode mode) {
  return mode == OpenMode::kRecordReadWrite || mode == OpenMode::kRecordWrite ||
         mode == OpenMode::kRecordRead;
}

// Restores the file size limit when the call it guards returns or raises.
class LimitGuard {
 public:
  explicit LimitGuard(std::function<void()> restore) : restore_(std::move(restore)) {}
  // Runs during unwinding too, so the callback must not throw: an exception leaving a destructor
  // ends the process.
  ~LimitGuard() { restore_(); }
  LimitGuard(const LimitGuard&) = delete;
  LimitGuard& operator=(const LimitGuard&) = delete;

 private:
  std::function<void()> restore_;
};

}  // namespace

// Picks a host error that suits the operation and translates it with DosErrorFor. The record_file
// flag matters just for the transfer cases: a failed write is ENOSPC as a record transfer or as a
// stream transfer.
int FaultCodeFor(FileOperation operation, bool record_file) {
  const HostAction transfer =
      record_file ? HostAction::kRecordTransfer : HostAction::kStreamTransfer;
  switch (operation) {
    case FileOperation::kOpen:
      return DosErrorFor(EACCES, HostAction::kOpen);
    case FileOperation::kWrite:
      return DosErrorFor(ENOSPC, transfer);
    case FileOperation::kClose:
    case FileOperation::kCloseAll:
    case FileOperation::kRead:
    case FileOperation::kReadAhead:
    case FileOperation::kConsume:
    case FileOperation::kSeek:
    case FileOperation::kLength:
      return DosErrorFor(EIO, transfer);
    case FileOperation::kDelete:
      return DosErrorFor(EACCES, HostAction::kDelete);
    case FileOperation::kRename:
      return DosErrorFor(EBUSY, HostAction::kRename);
    case FileOperation::kChangeDirectory:
      return DosErrorFor(EACCES, HostAction::kChangeDirectory);
    case FileOperation::kExists:
    case FileOperation::kIdentify:
    case FileOperation::kFindFiles:
      return DosErrorFor(EIO, HostAction::kLookup);
    case FileOperation::kLockDirectory:
      return DosErrorFor(EWOULDBLOCK, HostAction::kOpen);
    case FileOperation::kSetCurrentDrive:
      return DosErrorFor(ENODEV, HostAction::kLookup);
  }
  return DosErrorFor(EIO, transfer);
}

FaultFileServices::FaultFileServices(HostFileServices& inner, FaultEnv& env, FaultPlan plan,
                                     std::function<void(const OperationInfo&)> observer)
    : ForwardingFileServices(inner),
      env_(env),
      plan_(std::move(plan)),
      observer_(std::move(observer)) {}

// Uses env_, so the FaultEnv must outlive this object.
FaultFileServices::~FaultFileServices() { RestoreFileSizeLimit(); }

ScriptPhase FaultFileServices::phase() const {
  // The first batch after the master script is opened for reading is the
  // script's; an earlier one writes the journal, a later one finishes what
  // the script left.
  if (script_batch_ && !script_done_) return ScriptPhase::kDuring;
  return script_done_ ? ScriptPhase::kAfter : ScriptPhase::kBefore;
}

// Looks at file numbers 0 to 63; CloseAll relies on this to tell whether it has anything to count.
bool FaultFileServices::AnyOpen() const {
  for (int number = 0; number < 64; ++number) {
    if (IsOpen(number)) return true;
  }
  return false;
}

void FaultFileServices::Before(FileOperation operation, int number, const Text& path) {
  // Calls forwarded under this flag get no number, no log entry and no fault, so they do not shift
  // the numbering that a plan refers to.
  if (skip_count_) return;
  OperationInfo info;
  info.index = ++count_;
  info.operation = operation;
  info.number = number;
  info.path = path;
  info.phase = phase();
  if (operation == FileOperation::kOpen) info.open_mode = pending_open_mode_;
  // Worked out for each counted operation, fault or not, so that the log shows which ones a short
  // write could hit.
  const std::optional<std::uint64_t> limit = ShortLimit(operation, number, pending_write_size_);
  info.transfers = limit.has_value();
  if (keep_log_) log_.push_back(info);
  if (observer_) observer_(info);

  // One fault is injected per object; later operations are still counted, logged and shown.
  if (injected_) return;
  // The order of the tests matters: matches_ goes up just when both operation and path fit. With
  // match_occurrence 2, the first fitting operation makes it 1 and passes, the second makes it 2
  // and is hit.
  const bool match = plan_.match_operation && *plan_.match_operation == operation &&
                     path.find(plan_.match_path) != Text::npos &&
                     ++matches_ == plan_.match_occurrence;
  const bool hit = plan_.fail_at == count_ || match;
  if (!hit) return;
  if (plan_.short_write) {
    // A hit on an operation that would transfer nothing injects nothing, and injected_ stays
    // empty.
    if (!limit) return;
    injected_ = InjectedFault{info, true, 0};
    // Nothing is raised here: the operation goes on and runs into the limit in FaultEnv::Write,
    // and the limit stays until RestoreFileSizeLimit lifts it.
    LowerFileSizeLimit(*limit);
    return;
  }
  // An operation without a tracked file counts as a stream transfer.
  auto tracked = tracked_.find(number);
  const bool record = tracked != tracked_.end() && IsRecordMode(tracked->second.mode);
  const int code = FaultCodeFor(operation, record);
  injected_ = InjectedFault{info, false, code};
  throw RunError(code);
}

std::optional<std::uint64_t> FaultFileServices::PendingOutputLimit(const Tracked& file) const {
  if (file.mode == OpenMode::kInput) return std::nullopt;
  struct stat info;
  if (::stat(file.host_path.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t on_disk = static_cast<std::uint64_t>(info.st_size);
  // At least two bytes must be pending, so that one can be written and one lost. The test also
  // rules out a file longer on disk than `written`, which would make the subtraction below wrap.
  if (file.written < on_disk + 2) return std::nullopt;
  // Half of the pending bytes get through: with 100 on disk and 150 written, the limit is 125.
  return on_disk + (file.written - on_disk) / 2;
}

// Predicts, before the operation runs, the file size at which its output would be cut in the
// middle; nullopt when no output is expected to reach the system or it is too small to split.
std::optional<std::uint64_t> FaultFileServices::ShortLimit(FileOperation operation, int number,
                                                           std::size_t write_size) const {
  if (operation == FileOperation::kCloseAll) {
    // The FaultEnv has a single limit for every file, so the lowest is taken. With limits of 125
    // and 40 it is 40, and a file already 100 bytes long then gets none of its pending bytes
    // written.
    std::optional<std::uint64_t> lowest;
    for (const auto& [open_number, file] : tracked_) {
      std::optional<std::uint64_t> limit = PendingOutputLimit(file);
      if (limit && (!lowest || *limit < *lowest)) lowest = limit;
    }
    return lowest;
  }
  auto found = tracked_.find(number);
  if (found == tracked_.end()) return std::nullopt;
  const Tracked& file = found->second;
  if (operation == FileOperation::kClose) return PendingOutputLimit(file);
  // A record file hands its gathered writes to the system before a read.
  if (operation == FileOperation::kRead && IsRecordMode(file.mode)) return PendingOutputLimit(file);
  if (operation != FileOperation::kWrite) return std::nullopt;
  if (IsRecordMode(file.mode)) {
    // The writes that append to a record file are gathered until one would
    // overflow the buffer or a write goes elsewhere; that one goes to the
    // system itself.
    const bool appends = file.position == file.written;
    struct stat info;
    if (::stat(file.host_path.c_str(), &info) != 0) return std::nullopt;
    // Bytes accepted but not yet on disk; the min makes this 0 instead of wrapping when the disk
    // file is the longer one.
    const std::uint64_t gathered =
        file.written - std::min(file.written, static_cast<std::uint64_t>(info.st_size));
    // Gathered bytes go out first when this write lands elsewhere or would not fit with them, so
    // the cut is placed among them.
    if (gathered > 0 && (!appends || gathered + write_size > kFileBufferSize))
      return PendingOutputLimit(file);
    // An appending write that fits in the buffer is just gathered, and one of fewer than two bytes
    // cannot be split.
    if ((appends && write_size <= kFileBufferSize) || write_size < 2) return std::nullopt;
    // The write goes to the system directly: 50 bytes at position 200 give a limit of 225.
    return file.position + write_size / 2;
  }
  // Buffered output reaches the system only when the buffer overflows.
  struct stat info;
  if (::stat(file.host_path.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t buffered = file.written - static_cast<std::uint64_t>(info.st_size);
  // While the sum fits, the bytes stay in the buffer. Past that, the limit is taken from the bytes
  // buffered earlier, as `written` does not yet include this write.
  if (buffered + write_size <= kFileBufferSize) return std::nullopt;
  return PendingOutputLimit(file);
}

void FaultFileServices::LowerFileSizeLimit(std::uint64_t limit) { env_.LimitFileSize(limit); }

void FaultFileServices::RestoreFileSizeLimit() { env_.LimitFileSize(std::nullopt); }

void FaultFileServices::Open(int number, const Text& path, OpenMode mode) {
  // Set before forwarding, because Before copies it into the record of the open.
  pending_open_mode_ = mode;
  ForwardingFileServices::Open(number, path, mode);
  // Opening the script for output does not count, and an open that raised does not get this far.
  if (mode == OpenMode::kInput && path.ends_with("RENALL.BAT")) master_script_read_ = true;
  Tracked file;
  file.mode = mode;
  file.host_path = shell().HostPath(path);
  // A record file may already hold data, so `written` starts at its size, taken after the open so
  // that it reflects what the open left. Streams start at 0.
  if (struct stat info; IsRecordMode(mode) && ::stat(file.host_path.c_str(), &info) == 0)
    file.written = static_cast<std::uint64_t>(info.st_size);
  tracked_[number] = file;
}

void FaultFileServices::Close(int number) {
  // Closing a number that is not open is forwarded but not counted.
  if (!IsOpen(number)) {
    skip_count_ = true;
    LimitGuard reset([this] { skip_count_ = false; });
    ForwardingFileServices::Close(number);
    return;
  }
  // Runs whether the close returns or raises. Entries are dropped by asking IsOpen, so a file that
  // a failed close left open stays tracked.
  LimitGuard guard([this] {
    RestoreFileSizeLimit();
    for (auto it = tracked_.begin(); it != tracked_.end();) {
      it = IsOpen(it->first) ? std::next(it) : tracked_.erase(it);
    }
  });
  ForwardingFileServices::Close(number);
}

void FaultFileServices::CloseAll() {
  // As in Close, a call with nothing to close gets no number.
  if (!AnyOpen()) {
    skip_count_ = true;
    LimitGuard reset([this] { skip_count_ = false; });
    ForwardingFileServices::CloseAll();
    return;
  }
  LimitGuard guard([this] {
    RestoreFileSizeLimit();
    for (auto it = tracked_.begin(); it != tracked_.end();) {
      it = IsOpen(it->first) ? std::next(it) : tracked_.erase(it);
    }
  });
  ForwardingFileServices::CloseAll();
}

std::size_t FaultFileServices::Read(int number, char* data, std::size_t size) {
  const std::size_t done = ForwardingFileServices::Read(number, data, size);
  auto found = tracked_.find(number);
  // Advances by the bytes really read, which may be fewer than asked for.
  if (found != tracked_.end()) found->second.position += done;
  return done;
}

void FaultFileServices::Consume(int number, std::size_t count) {
  skip_count_ = true;
  LimitGuard reset([this] { skip_count_ = false; });
  ForwardingFileServices::Consume(number, count);
}

void FaultFileServices::Write(int number, std::string_view bytes) {
  // Must be set before forwarding, as Before passes it to ShortLimit. The inner block lifts the
  // limit and clears the size as soon as the forwarded call ends.
  pending_write_size_ = bytes.size();
  {
    LimitGuard guard([this] {
      RestoreFileSizeLimit();
      pending_write_size_ = 0;
    });
    ForwardingFileServices::Write(number, bytes);
  }
  auto found = tracked_.find(number);
  if (found == tracked_.end()) return;
  if (IsRecordMode(found->second.mode)) {
    found->second.position += bytes.size();
    // Overwriting inside the file leaves `written` alone: at position 100 with 120 written, 10
    // bytes change just the position, while 50 bytes raise both to 150.
    found->second.written = std::max(found->second.written, found->second.position);
  } else {
    found->second.written += bytes.size();
  }
}

void FaultFileServices::Seek(int number, std::uint64_t position) {
  ForwardingFileServices::Seek(number, position);
  auto found = tracked_.find(number);
  // A position other than `written` makes the next write a non-appending one, which ShortLimit
  // expects to push out the gathered bytes.
  if (found != tracked_.end()) found->second.position = position;
}

void FaultFileServices::BeginBatch() {
  // Nested batches count as one: just the outermost can start the script's phase, and the flag is
  // set before forwarding so that what follows is already kDuring.
  if (++batch_depth_ == 1 && master_script_read_ && !script_done_) script_batch_ = true;
  ForwardingFileServices::BeginBatch();
}

void FaultFileServices::EndBatch() {
  // For two nested batches the depth runs 1, 2, 1, 0, and the script is done at the last step. The
  // first test keeps an unmatched EndBatch from taking the depth below 0.
  if (batch_depth_ > 0 && --batch_depth_ == 0 && script_batch_) script_done_ = true;
  ForwardingFileServices::EndBatch();
}

}  // namespace dorozov::testing
