/*
 * Numbers the calls made through an Env and injects the planned fault at one of them, passing the
 * others to the inner Env. Each override first calls Enter, which counts the call, shows it to the
 * observer and decides whether it stops, fails or goes on. A nonzero result is returned to the
 * caller and the inner Env is not reached. Short writes, the size limit and the refusals of links
 * and no-replace renames are applied after Enter, in the overrides concerned.
 */
#include "testing/fault_env.h"

#include <algorithm>
#include <cerrno>

namespace dorozov {

const char* EnvCallName(EnvCall call) {
  // There is no default case, so a compiler can warn when an enumerator is added without a name
  // here.
  switch (call) {
    case EnvCall::kOpenDirectory:
      return "OpenDirectory";
    case EnvCall::kCloseDirectory:
      return "CloseDirectory";
    case EnvCall::kList:
      return "List";
    case EnvCall::kSyncDirectory:
      return "SyncDirectory";
    case EnvCall::kLock:
      return "Lock";
    case EnvCall::kTraits:
      return "Traits";
    case EnvCall::kStat:
      return "Stat";
    case EnvCall::kAccess:
      return "Access";
    case EnvCall::kCanonical:
      return "Canonical";
    case EnvCall::kRenameNoReplace:
      return "RenameNoReplace";
    case EnvCall::kRename:
      return "Rename";
    case EnvCall::kLink:
      return "Link";
    case EnvCall::kUnlink:
      return "Unlink";
    case EnvCall::kOpen:
      return "Open";
    case EnvCall::kClose:
      return "Close";
    case EnvCall::kRead:
      return "Read";
    case EnvCall::kWrite:
      return "Write";
    case EnvCall::kTruncate:
      return "Truncate";
    case EnvCall::kSync:
      return "Sync";
    case EnvCall::kStatFile:
      return "StatFile";
    case EnvCall::kSetBlocking:
      return "SetBlocking";
  }
  return "?";
}

int FaultEnv::Enter(EnvCall call, std::string_view name) {
  // The count goes up before it is compared, so the first call is number 1 and a plan left at 0
  // matches nothing.
  const EnvCallInfo info{++count_, call, std::string(name)};
  if (observer_) observer_(info);
  const bool releases = call == EnvCall::kClose || call == EnvCall::kCloseDirectory;
  // A release runs where nothing may be thrown: the stop moves to the next
  // call.
  if (count_ == stop_at_ && releases) ++stop_at_;
  if (count_ == stop_at_) {
    injected_ = info;
    // Set before the throw or the callback, so that calls made while the stack unwinds, or from
    // the callback itself, already find the disk gone.
    gone_ = true;
    if (!at_stop_) throw Stopped{info};
    at_stop_(info);
  }
  // Releases leave before the two error checks, so they reach the inner Env even after a stop or
  // when FailCall names their number.
  if (releases) return 0;
  // Comes before the planned failure: after a stop the error is EIO, whatever FailCall asked for.
  // A callback that returns ends up here as well, so the stopped call is not made.
  if (gone_) return EIO;
  if (count_ == fail_at_) {
    injected_ = info;
    return fail_error_;
  }
  return 0;
}

int FaultEnv::OpenDirectory(std::string_view path, Dir& dir, bool inheritable) {
  if (const int error = Enter(EnvCall::kOpenDirectory, path)) return error;
  return inner_.OpenDirectory(path, dir, inheritable);
}

int FaultEnv::CloseDirectory(Dir dir) {
  // The result can be ignored because Enter gives 0 for a release.
  Enter(EnvCall::kCloseDirectory);
  return inner_.CloseDirectory(dir);
}

int FaultEnv::List(Dir dir, std::vector<ListedEntry>& entries) {
  if (const int error = Enter(EnvCall::kList)) return error;
  return inner_.List(dir, entries);
}

int FaultEnv::SyncDirectory(Dir dir) {
  if (const int error = Enter(EnvCall::kSyncDirectory)) return error;
  return inner_.SyncDirectory(dir);
}

int FaultEnv::Lock(Dir dir, long& holder) {
  // Outputs are cleared before Enter, so an injected error does not leave the caller with a stale
  // value.
  holder = 0;
  if (const int error = Enter(EnvCall::kLock)) return error;
  return inner_.Lock(dir, holder);
}

int FaultEnv::Traits(Dir dir, std::string_view name, FileSystemTraits& traits) {
  if (const int error = Enter(EnvCall::kTraits, name)) {
    traits = FileSystemTraits{};
    return error;
  }
  return inner_.Traits(dir, name, traits);
}

int FaultEnv::Stat(Dir dir, std::string_view name, unsigned flags, EntryStat& info) {
  if (const int error = Enter(EnvCall::kStat, name)) return error;
  return inner_.Stat(dir, name, flags, info);
}

int FaultEnv::Access(Dir dir, std::string_view name, unsigned flags) {
  if (const int error = Enter(EnvCall::kAccess, name)) return error;
  return inner_.Access(dir, name, flags);
}

int FaultEnv::Canonical(std::string_view path, std::string& canonical) {
  if (const int error = Enter(EnvCall::kCanonical, path)) return error;
  return inner_.Canonical(path, canonical);
}

int FaultEnv::RenameNoReplace(Dir from_dir, std::string_view from, Dir to_dir,
                              std::string_view to) {
  // A call with two names is recorded under its source name.
  if (const int error = Enter(EnvCall::kRenameNoReplace, from)) return error;
  // The refusal comes after Enter, so the refused call still has a number and a planned error
  // takes precedence over EINVAL.
  if (refuse_no_replace_) return EINVAL;
  return inner_.RenameNoReplace(from_dir, from, to_dir, to);
}

int FaultEnv::Rename(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) {
  if (const int error = Enter(EnvCall::kRename, from)) return error;
  return inner_.Rename(from_dir, from, to_dir, to);
}

int FaultEnv::Link(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) {
  if (const int error = Enter(EnvCall::kLink, from)) return error;
  if (refuse_links_) return EPERM;
  return inner_.Link(from_dir, from, to_dir, to);
}

int FaultEnv::Unlink(Dir dir, std::string_view name) {
  if (const int error = Enter(EnvCall::kUnlink, name)) return error;
  return inner_.Unlink(dir, name);
}

int FaultEnv::Open(Dir dir, std::string_view name, unsigned flags, File& file) {
  if (const int error = Enter(EnvCall::kOpen, name)) return error;
  return inner_.Open(dir, name, flags, file);
}

int FaultEnv::Close(File file) {
  Enter(EnvCall::kClose);
  return inner_.Close(file);
}

int FaultEnv::Read(File file, std::uint64_t offset, char* data, std::size_t size,
                   std::size_t& done) {
  done = 0;
  if (const int error = Enter(EnvCall::kRead)) return error;
  return inner_.Read(file, offset, data, size, done);
}

int FaultEnv::Write(File file, std::uint64_t offset, const char* data, std::size_t size,
                    std::size_t& done) {
  done = 0;
  if (const int error = Enter(EnvCall::kWrite)) return error;
  // Enter has just counted this call, so count_ is its number. By default 100 bytes become 50, and
  // a single byte becomes 0. When the data already fits in short_bytes_, nothing is cut and
  // injected_ stays as it was.
  if (count_ == short_at_) {
    const std::size_t most = short_bytes_.value_or(size / 2);
    if (size > most) {
      injected_ = EnvCallInfo{count_, EnvCall::kWrite, {}};
      size = most;
    }
  }
  if (size_limit_) {
    // This check also keeps the subtraction below from wrapping. With a limit of 100, 20 bytes at
    // offset 90 are cut to 10, and a write at offset 100 fails with done still 0.
    if (offset >= *size_limit_) return EFBIG;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *size_limit_ - offset));
  }
  return inner_.Write(file, offset, data, size, done);
}

int FaultEnv::Truncate(File file, std::uint64_t length) {
  if (const int error = Enter(EnvCall::kTruncate)) return error;
  return inner_.Truncate(file, length);
}

int FaultEnv::Sync(File file) {
  if (const int error = Enter(EnvCall::kSync)) return error;
  return inner_.Sync(file);
}

int FaultEnv::StatFile(File file, EntryStat& info) {
  if (const int error = Enter(EnvCall::kStatFile)) return error;
  return inner_.StatFile(file, info);
}

int FaultEnv::SetBlocking(File file) {
  if (const int error = Enter(EnvCall::kSetBlocking)) return error;
  return inner_.SetBlocking(file);
}

}  // namespace dorozov
