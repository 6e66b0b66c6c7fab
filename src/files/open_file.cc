/*
 * Moves bytes between a caller and one host file, going through memory so that small transfers
 * need not each cost a system call. Read and Write branch on the mode: input drains a buffer that
 * Refill loads, output gathers bytes bound for `position_`, and record files pair a read window
 * with appends bound for `length_`. Host reads go through ReadFully and host writes through
 * WriteAt, which also drops a stale window and advances `length_`. Gathered bytes have to go out
 * before a record read or an output seek, and at the latest in Close.
 */
#include "files/open_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/run_error.h"

namespace dorozov {

namespace {

bool IsRecordMode(OpenMode mode) {
  return mode == OpenMode::kRecordReadWrite || mode == OpenMode::kRecordWrite ||
         mode == OpenMode::kRecordRead;
}

// Reads until `size` bytes or the end of the file.
std::size_t ReadFully(Env& env, Env::File file, std::uint64_t position, char* data,
                      std::size_t size, HostAction action) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t n = 0;
    if (const int error = env.Read(file, position + done, data + done, size - done, n); error != 0)
      RaiseHostError(error, action);
    // A short read is not the end, only an empty one is: 76,800 bytes read by 64 KiB can take
    // calls giving 65,536, 11,264 and 0.
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

OpenFile::OpenFile(Env& env, Env::File file, OpenMode mode, const EntryStat& info, bool nonblocking)
    : env_(env),
      file_(file),
      mode_(mode),
      device_(info.device),
      inode_(info.inode),
      nonblocking_(nonblocking),
      length_(info.size) {}

OpenFile::~OpenFile() {
  // Close clears `open_`, so the handle is not closed twice. Bytes still gathered are not written
  // here.
  if (open_) env_.Close(file_);
}

HostAction OpenFile::Action() const {
  return IsRecordMode(mode_) ? HostAction::kRecordTransfer : HostAction::kStreamTransfer;
}

std::size_t OpenFile::Read(char* data, std::size_t size) {
  if (IsLineOutput(mode_)) throw RunError(kInternalError, "Read from an output file");
  if (IsRecordMode(mode_)) return ReadRecords(data, size);
  std::size_t done = 0;
  while (done < size) {
    std::string_view ahead = ReadAhead();
    if (ahead.empty()) break;
    std::size_t count = std::min(ahead.size(), size - done);
    std::memcpy(data + done, ahead.data(), count);
    consumed_ += count;
    done += count;
  }
  return done;
}

std::string_view OpenFile::ReadAhead() {
  if (mode_ != OpenMode::kInput) throw RunError(kInternalError, "ReadAhead on a non-input file");
  // Both start at 0, so the first call fills the buffer too; an empty view after this means the
  // end of the file.
  if (consumed_ == input_size_) Refill();
  return std::string_view(input_.get() + consumed_, input_size_ - consumed_);
}

void OpenFile::Consume(std::size_t count) {
  if (mode_ != OpenMode::kInput || count > input_size_ - consumed_)
    throw RunError(kInternalError, "Consume beyond what ReadAhead showed");
  consumed_ += count;
}

void OpenFile::Refill() {
  if (nonblocking_) {
    if (const int error = env_.SetBlocking(file_); error != 0) RaiseHostError(error, Action());
    nonblocking_ = false;
  }
  // Not cleared first: the read fills what is shown of it.
  if (!input_) input_ = std::make_unique_for_overwrite<char[]>(kFileBufferSize);
  // Emptied before the read: if that raises, no old bytes are shown and `position_` still marks
  // where to try again.
  input_size_ = 0;
  consumed_ = 0;
  const std::size_t n = ReadFully(env_, file_, position_, input_.get(), kFileBufferSize, Action());
  input_size_ = n;
  position_ += n;
}

void OpenFile::Write(std::string_view bytes) {
  if (mode_ == OpenMode::kInput) throw RunError(kInternalError, "Write to an input file");
  written_ = true;
  if (IsRecordMode(mode_)) {
    WriteRecords(bytes);
    return;
  }
  // Flushing before the append keeps each Write whole: with 65,500 bytes gathered, 100 more send
  // out the 65,500 and leave 100 in the buffer.
  if (buffer_.size() + bytes.size() > kFileBufferSize) Flush();
  if (bytes.size() > kFileBufferSize) {
    WriteAt(position_, bytes);
    position_ += bytes.size();
  } else {
    buffer_.append(bytes);
  }
}

void OpenFile::Flush() {
  if (buffer_.empty()) return;
  std::string pending;
  pending.swap(buffer_);
  // The buffer is empty from here on, whether the write succeeds or not.
  WriteAt(position_, pending);
  // Reached only when the write succeeded; the swap below then gives the buffer its old allocation
  // back for reuse.
  position_ += pending.size();
  pending.clear();
  buffer_.swap(pending);
}

std::size_t OpenFile::ReadRecords(char* data, std::size_t size) {
  FlushAppended();
  std::size_t done = 0;
  while (done < size) {
    // The first test keeps the unsigned subtraction from wrapping when the position lies before
    // the window.
    if (position_ >= window_start_ && position_ - window_start_ < input_size_) {
      const auto offset = static_cast<std::size_t>(position_ - window_start_);
      const std::size_t count = std::min(input_size_ - offset, size - done);
      std::memcpy(data + done, input_.get() + offset, count);
      done += count;
      position_ += count;
      continue;
    }
    // A read as large as the window gains nothing from it.
    if (size - done >= kFileBufferSize) {
      const std::size_t n = ReadFully(env_, file_, position_, data + done, size - done, Action());
      done += n;
      position_ += n;
      // ReadFully stopped at the full size or at the end of the file, so another round could add
      // nothing.
      break;
    }
    FillWindow();
    if (input_size_ == 0) break;
  }
  return done;
}

void OpenFile::FillWindow() {
  if (!input_) input_ = std::make_unique_for_overwrite<char[]>(kFileBufferSize);
  input_size_ = 0;
  window_start_ = position_;
  input_size_ = ReadFully(env_, file_, position_, input_.get(), kFileBufferSize, Action());
}

// A write at the end the file's writes leave is gathered; any other goes to
// the system at once, after the gathered ones.
void OpenFile::WriteRecords(std::string_view bytes) {
  // With 768 bytes in the file and 256 gathered, only a write at 1024 appends. The answer outlasts
  // the flush below, which moves those 256 from the buffer into `length_`.
  const bool appends = position_ == length_ + buffer_.size();
  if (!appends || buffer_.size() + bytes.size() > kFileBufferSize) FlushAppended();
  if (appends && bytes.size() <= kFileBufferSize) {
    buffer_.append(bytes);
  } else {
    WriteAt(position_, bytes);
  }
  position_ += bytes.size();
}

void OpenFile::FlushAppended() {
  if (buffer_.empty()) return;
  std::string pending;
  pending.swap(buffer_);
  // The buffer is empty from here on, whether the write succeeds or not.
  WriteAt(length_, pending);
  // `position_` stays as it is, since WriteRecords moved it when the bytes were gathered; WriteAt
  // has advanced `length_`.
  pending.clear();
  buffer_.swap(pending);
}

void OpenFile::WriteAt(std::uint64_t position, std::string_view bytes) {
  // The window no longer shows what the file holds where this write goes.
  if (position < window_start_ + input_size_ && window_start_ < position + bytes.size())
    input_size_ = 0;
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    std::size_t n = 0;
    error = env_.Write(file_, position + done, bytes.data() + done, bytes.size() - done, n);
    if (error != 0) break;
    // Taking nothing without an error counts as a full disk; otherwise this loop would not end.
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += n;
  }
  if (error == 0) {
    // A rewrite inside the file leaves the length alone: 256 bytes at 0 of 768 keep 768, while at
    // 1536 they make it 1792.
    length_ = std::max(length_, position + bytes.size());
    return;
  }
  // Cut back what the system took of this transfer; the truncation needs no
  // room, so it succeeds where the write failed.
  env_.Truncate(file_, length_);
  if (done > 0) throw RunError(kDiskFull);
  RaiseHostError(error, Action());
}

void OpenFile::Seek(std::uint64_t position) {
  // Must come before `position_` changes, as that is where the gathered bytes go. Record files
  // need no flush here: their appends go at `length_`.
  if (IsLineOutput(mode_)) Flush();
  if (mode_ == OpenMode::kInput) {
    input_size_ = 0;
    consumed_ = 0;
  }
  position_ = position;
}

std::uint64_t OpenFile::Length() {
  EntryStat info;
  if (const int error = env_.StatFile(file_, info); error != 0) RaiseHostError(error, Action());
  std::uint64_t length = info.size;
  if (IsLineOutput(mode_)) length = std::max(length, position_ + buffer_.size());
  if (IsRecordMode(mode_)) length = std::max(length, length_ + buffer_.size());
  return length;
}

void OpenFile::Close() {
  // Holds the first failure while the later steps still run, so a failed flush does not keep the
  // handle from being closed.
  std::optional<RunError> failure;
  try {
    if (IsLineOutput(mode_)) Flush();
    if (IsRecordMode(mode_)) FlushAppended();
  } catch (const RunError& error) {
    failure = error;
  }
  if (written_ && mode_ != OpenMode::kScratchOutput) {
    const int error = env_.Sync(file_);
    if (error != 0 && !failure) failure = RunError(DosErrorFor(error, Action()));
  }
  // Cleared before the throw below, so the destructor leaves the handle alone.
  open_ = false;
  const int close_error = env_.Close(file_);
  if (close_error != 0 && !failure) failure = RunError(DosErrorFor(close_error, Action()));
  if (failure) throw *failure;
}

}  // namespace dorozov
