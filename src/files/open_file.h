#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "files/file_services.h"
#include "files/host_errors.h"
#include "host/env.h"

namespace dorozov {

// The size of the buffer of an input or output file.
inline constexpr std::size_t kFileBufferSize = 64 * 1024;

// One file open under a file number. Input files read through a buffer;
// output files gather whole Write calls in a buffer. Record files, at their
// own 64-bit position, read through a window of the file and gather the
// writes that append to the file; a write anywhere else goes to the system
// at once, so what the file held when it was opened is never changed late.
class OpenFile {
 public:
  // Takes over `file` of `env`, opened for `mode`; `info` is its stat, whose size is
  // taken as the file's length from then on (this layer holds the only
  // handle to the file and keeps the length up to date as it writes).
  // An input file opened without blocking gets its blocking mode back before
  // its first read, so a file that is only opened and closed (to see that it
  // can be) costs no call for it.
  OpenFile(Env& env, Env::File file, OpenMode mode, const EntryStat& info,
           bool nonblocking = false);
  // Closes the file when Close did not.
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  OpenMode mode() const { return mode_; }
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

  // Up to `size` bytes from the file position; fewer only at the end. Every
  // earlier write is seen: a record file hands its gathered writes to the
  // system first.
  std::size_t Read(char* data, std::size_t size);
  // The unread rest of the input buffer, refilled first when it is empty.
  std::string_view ReadAhead();
  void Consume(std::size_t count);
  // All of `bytes` or none: a transfer the system takes only in part is cut
  // back to the file's former length and raises 61. Gathered writes reach
  // the system when the buffer is full, before a write elsewhere or a read,
  // and at Close, so a failure of theirs is raised by one of those calls,
  // Close at the latest; the file then holds only whole Write calls.
  void Write(std::string_view bytes);
  void Seek(std::uint64_t position);
  // The length the file has with every write so far, gathered ones included.
  std::uint64_t Length();
  // Writes out the output buffer, syncs a file that was written, and closes
  // it. The handle is closed even when this raises the first failure.
  void Close();

 private:
  void Refill();
  void Flush();
  std::size_t ReadRecords(char* data, std::size_t size);
  void WriteRecords(std::string_view bytes);
  void FillWindow();
  void FlushAppended();
  void WriteAt(std::uint64_t position, std::string_view bytes);
  HostAction Action() const;

  Env& env_;
  Env::File file_;
  bool open_ = true;
  OpenMode mode_;
  std::uint64_t device_;
  std::uint64_t inode_;
  // Input: the file offset after the buffer; output: the offset where the
  // buffer goes; record files: the file position.
  std::uint64_t position_ = 0;
  // Output: the gathered bytes; record files: the appended writes not yet
  // handed to the system, which go at `length_`.
  std::string buffer_;
  // Input: the buffer, what of it the last read filled, and what of that
  // was consumed. Record files: the window, `input_size_` bytes of the file
  // from `window_start_`.
  std::unique_ptr<char[]> input_;
  std::size_t input_size_ = 0;
  std::size_t consumed_ = 0;
  std::uint64_t window_start_ = 0;
  bool written_ = false;
  bool nonblocking_ = false;
  // The file's length as the writes handed to the system have left it: what
  // a failed write is cut back to.
  std::uint64_t length_ = 0;
};

}  // namespace dorozov
