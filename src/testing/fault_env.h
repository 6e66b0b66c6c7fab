#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/env.h"

namespace dorozov {

// The host calls an Env takes, as FaultEnv counts and names them.
enum class EnvCall : std::uint8_t {
  kOpenDirectory,
  kCloseDirectory,
  kList,
  kSyncDirectory,
  kLock,
  kTraits,
  kStat,
  kAccess,
  kCanonical,
  kRenameNoReplace,
  kRename,
  kLink,
  kUnlink,
  kOpen,
  kClose,
  kRead,
  kWrite,
  kTruncate,
  kSync,
  kStatFile,
  kSetBlocking,
};

// The name of `call` as the Env interface spells it.
const char* EnvCallName(EnvCall call);

// One call FaultEnv saw: its 1-based number among the counted calls, what
// it was and the name it reached (empty for calls on a handle).
struct EnvCallInfo {
  std::uint64_t number = 0;
  EnvCall call = EnvCall::kStat;
  std::string name;
};

// An Env that passes every call to `inner` and, as planned, fails one call
// by its number with an error (nothing is done then), makes one write or
// every write past a file size short, or stops the caller at a call. Calls
// that only release something (CloseDirectory, Close) pass, counted, and
// never fail: a failing close could not be told from a leak.
class FaultEnv final : public Env {
 public:
  // What Stop throws unless a callback is given: the run stops at the call,
  // which is not made.
  struct Stopped {
    EnvCallInfo at;
  };

  explicit FaultEnv(Env& inner) : inner_(inner) {}

  // The call numbered `number` fails with `error` and does nothing; a
  // close passes all the same.
  void FailCall(std::uint64_t number, int error) {
    fail_at_ = number;
    fail_error_ = error;
  }
  // A Write numbered `number` takes at most `bytes` of what it is given,
  // half of it when `bytes` is not given.
  void ShortWriteAt(std::uint64_t number, std::optional<std::size_t> bytes = std::nullopt) {
    short_at_ = number;
    short_bytes_ = bytes;
  }
  // Every write stops at offset `limit` (nullopt: none), as a file size
  // limit makes it: the part below is written, and a write at the limit
  // fails with EFBIG.
  void LimitFileSize(std::optional<std::uint64_t> limit) { size_limit_ = limit; }
  // Before the call numbered `number` runs, `at_stop` is run (by default it
  // throws Stopped, so the call is never made); a close numbered so stops
  // at the call after it instead. From then on the disk is gone, as after a
  // crash: that call and every later one fail with EIO and do nothing
  // (releases pass).
  void StopAt(std::uint64_t number, std::function<void(const EnvCallInfo&)> at_stop = {}) {
    stop_at_ = number;
    at_stop_ = std::move(at_stop);
  }
  // The file system takes no no-replace flag (RenameNoReplace is EINVAL
  // without reaching `inner`), or no second names (Link is EPERM): the
  // renames that never replace take their other ways.
  void RefuseNoReplace() { refuse_no_replace_ = true; }
  void RefuseLinks() { refuse_links_ = true; }
  // Each call is shown to `observer` before it runs.
  void Observe(std::function<void(const EnvCallInfo&)> observer) {
    observer_ = std::move(observer);
  }

  std::uint64_t calls() const { return count_; }
  // The call that failed, was cut short or stopped, once it has.
  const std::optional<EnvCallInfo>& injected() const { return injected_; }

  int OpenDirectory(std::string_view path, Dir& dir, bool inheritable) override;
  int CloseDirectory(Dir dir) override;
  int List(Dir dir, std::vector<ListedEntry>& entries) override;
  int SyncDirectory(Dir dir) override;
  int Lock(Dir dir, long& holder) override;
  int Traits(Dir dir, std::string_view name, FileSystemTraits& traits) override;
  int Stat(Dir dir, std::string_view name, unsigned flags, EntryStat& info) override;
  int Access(Dir dir, std::string_view name, unsigned flags) override;
  int Canonical(std::string_view path, std::string& canonical) override;
  int RenameNoReplace(Dir from_dir, std::string_view from, Dir to_dir,
                      std::string_view to) override;
  int Rename(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) override;
  int Link(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) override;
  int Unlink(Dir dir, std::string_view name) override;
  int Open(Dir dir, std::string_view name, unsigned flags, File& file) override;
  int Close(File file) override;
  int Read(File file, std::uint64_t offset, char* data, std::size_t size,
           std::size_t& done) override;
  int Write(File file, std::uint64_t offset, const char* data, std::size_t size,
            std::size_t& done) override;
  int Truncate(File file, std::uint64_t length) override;
  int Sync(File file) override;
  int StatFile(File file, EntryStat& info) override;
  int SetBlocking(File file) override;

 private:
  // Counts the call, shows it, stops at it as planned; the error it is to
  // fail with, or 0.
  int Enter(EnvCall call, std::string_view name = {});

  Env& inner_;
  std::uint64_t count_ = 0;
  std::uint64_t fail_at_ = 0;
  int fail_error_ = 0;
  std::uint64_t short_at_ = 0;
  std::optional<std::size_t> short_bytes_;
  std::optional<std::uint64_t> size_limit_;
  std::uint64_t stop_at_ = 0;
  std::function<void(const EnvCallInfo&)> at_stop_;
  std::function<void(const EnvCallInfo&)> observer_;
  std::optional<EnvCallInfo> injected_;
  bool gone_ = false;
  bool refuse_no_replace_ = false;
  bool refuse_links_ = false;
};

}  // namespace dorozov
