/*
 * Moves 256-byte records between a numbered file and one buffer, and cuts that buffer into
 * fixed-width fields. Open must come first: it settles the access mode and resets the buffer, the
 * position and the checksum state. ReadRecord and WriteRecord both go through PositionAt, which
 * relies on the state the previous transfer left. Field changes stay in the buffer until
 * WriteRecord sends all of it.
 */
#include "run/index_file.h"

#include <algorithm>
#include <cstring>

#include "base/crc32.h"
#include "base/run_error.h"
#include "text/text_rules.h"

namespace dorozov {

// Each offset is the previous offset plus the previous width, so there are no gaps, which
// CopyFields relies on. The last field ends at 115; bytes 115 to 255 belong to no field.
const std::array<FieldView, kFieldCount> kIndexFields = {{
    {0, 4},
    {4, 6},
    {10, 2},
    {12, 6},
    {18, 6},
    {24, 35},
    {59, 1},
    {60, 8},
    {68, 5},
    {73, 7},
    {80, 8},
    {88, 3},
    {91, 12},
    {103, 2},
    {105, 6},
    {111, 2},
    {113, 2},
}};

namespace {

bool IsAccessRefusal(int code) { return code == kPathFileAccessError || code == kPermissionDenied; }

// A failed record transfer is a lock violation or an access error; a short
// write stays "Disk full".
[[noreturn]] void RaiseTransferError(const RunError& error) {
  int code = error.code();
  if (code == kDiskFull || code == kPermissionDenied) throw error;
  throw RunError(kPathFileAccessError);
}

const FieldView& Field(int k) {
  if (k < 1 || k > kFieldCount) throw RunError(kIllegalFunctionCall);
  return kIndexFields[static_cast<std::size_t>(k - 1)];
}

}  // namespace

void IndexFile::Open(const Text& path) {
  files_.Close(number_);
  mode_ = OpenMode::kRecordReadWrite;
  try {
    files_.Open(number_, path, OpenMode::kRecordReadWrite);
  } catch (const RunError& error) {
    if (error.code() == kFileNotFound) {
      // Opening for output creates the file; it is then closed, because the number has to be
      // reopened in record mode.
      files_.Open(number_, path, OpenMode::kOutput);
      files_.Close(number_);
      files_.Open(number_, path, OpenMode::kRecordReadWrite);
    } else if (IsAccessRefusal(error.code())) {
      try {
        mode_ = OpenMode::kRecordWrite;
        files_.Open(number_, path, mode_);
      } catch (const RunError& write_error) {
        // The bare throw passes on the error of the write-only attempt, not the earlier read-write
        // one.
        if (!IsAccessRefusal(write_error.code())) throw;
        mode_ = OpenMode::kRecordRead;
        files_.Open(number_, path, mode_);
      }
    } else {
      throw;
    }
  }
  buffer_.fill('\0');
  next_record_ = 1;
  last_transfer_whole_ = false;
  // The running checksum starts at zero bytes, so it can only describe a file that is empty now.
  in_order_ = files_.Length(number_) == 0;
  written_length_ = 0;
  written_crc_ = 0;
}

void IndexFile::Close() { files_.Close(number_); }

std::uint64_t IndexFile::Length() { return files_.Length(number_); }

std::uint32_t IndexFile::RecordCount() {
  return static_cast<std::uint32_t>(Length() / static_cast<std::uint64_t>(kRecordLength));
}

void IndexFile::PositionAt(std::int64_t n) {
  if (n < 1) throw RunError(kBadRecordNumber);
  std::uint64_t offset = static_cast<std::uint64_t>(n - 1) * kRecordLength;
  // Record 16777216 starts at 4294967040 and is the last one accepted; record 16777217 would start
  // at 4294967296, past 32 bits.
  if (offset > 0xFFFFFFFFull) throw RunError(kBadRecordNumber);
  if (n == next_record_ && last_transfer_whole_) return;
  try {
    files_.Seek(number_, offset);
  } catch (const RunError& error) {
    RaiseTransferError(error);
  }
}

void IndexFile::ReadRecord(std::int64_t n) {
  PositionAt(n);
  // Cleared before the transfer, so that after an exception the next call seeks instead of
  // trusting an unknown position.
  last_transfer_whole_ = false;
  std::size_t got = 0;
  try {
    // A read may give fewer bytes than asked for; only a count of 0 is taken as the end of the
    // file.
    while (got < buffer_.size()) {
      std::size_t count = files_.Read(number_, buffer_.data() + got, buffer_.size() - got);
      if (count == 0) break;
      got += count;
    }
  } catch (const RunError& error) {
    RaiseTransferError(error);
  }
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(got), buffer_.end(), '\0');
  next_record_ = n + 1;
  last_transfer_whole_ = got == buffer_.size();
}

void IndexFile::WriteRecord(std::int64_t n) {
  PositionAt(n);
  last_transfer_whole_ = false;
  // After records 1 and 2 the written length is 512, the offset of record 3, so any other record
  // ends the tracking until the next Open.
  if (in_order_ && static_cast<std::uint64_t>(n - 1) * kRecordLength != written_length_)
    in_order_ = false;
  try {
    files_.Write(number_, std::string_view(buffer_.data(), buffer_.size()));
  } catch (const RunError& error) {
    if (error.code() == kDiskFull) files_.Close(number_);
    RaiseTransferError(error);
  }
  next_record_ = n + 1;
  last_transfer_whole_ = true;
  if (in_order_) {
    written_crc_ = Crc32(written_crc_, std::string_view(buffer_.data(), buffer_.size()));
    written_length_ += kRecordLength;
  }
}

void IndexFile::ScanRecords(const std::function<void(std::uint32_t, std::string_view)>& visit) {
  constexpr std::size_t kBlockRecords = 256;
  const std::uint32_t count = RecordCount();
  std::string block(kBlockRecords * kRecordLength, '\0');
  // The scan moves the file position without updating next_record_, so the next transfer must not
  // skip its seek.
  last_transfer_whole_ = false;
  try {
    files_.Seek(number_, 0);
  } catch (const RunError& error) {
    RaiseTransferError(error);
  }
  std::uint32_t r = 1;
  while (r <= count) {
    // With 300 records the first block takes 256 of them and the second the other 44.
    std::size_t want = std::min<std::size_t>(kBlockRecords, count - r + 1) * kRecordLength;
    std::size_t got = 0;
    try {
      while (got < want) {
        std::size_t n = files_.Read(number_, block.data() + got, want - got);
        if (n == 0) break;
        got += n;
      }
    } catch (const RunError& error) {
      RaiseTransferError(error);
    }
    // If the file gives less than its length promised, the missing bytes are visited as zeros and
    // the record count stays the same.
    if (got < want) std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), '\0');
    for (std::size_t offset = 0; offset < want; offset += kRecordLength, ++r) {
      // The view points into the block, which the next round overwrites, so a visitor must copy
      // what it keeps.
      visit(r, std::string_view(block.data() + offset, kRecordLength));
    }
  }
}

// The result is a view of the buffer and changes with the next read or store.
std::string_view IndexFile::FieldText(int k) const {
  const FieldView& field = Field(k);
  return std::string_view(buffer_.data() + field.offset, static_cast<std::size_t>(field.width));
}

void IndexFile::StoreLeft(int k, std::string_view text) {
  const FieldView& field = Field(k);
  std::size_t width = static_cast<std::size_t>(field.width);
  std::size_t count = std::min(text.size(), width);
  char* target = buffer_.data() + field.offset;
  std::memcpy(target, text.data(), count);
  std::memset(target + count, ' ', width - count);
}

// Text that is too long keeps its beginning here too: "12345" in a field of width 4 is stored as
// "1234".
void IndexFile::StoreRight(int k, std::string_view text) {
  const FieldView& field = Field(k);
  std::size_t width = static_cast<std::size_t>(field.width);
  std::size_t count = std::min(text.size(), width);
  char* target = buffer_.data() + field.offset;
  std::memset(target, ' ', width - count);
  std::memcpy(target + (width - count), text.data(), count);
}

// The fields lie end to end, so the run of them is one stretch of bytes.
void IndexFile::CopyFields(const IndexFile& from, int first, int last) {
  const FieldView& begin = Field(first);
  const FieldView& end = Field(last);
  // A reversed run copies nothing, but both field numbers have been checked by then.
  if (end.offset < begin.offset) return;
  const auto offset = static_cast<std::size_t>(begin.offset);
  std::memcpy(buffer_.data() + offset, from.buffer_.data() + offset,
              static_cast<std::size_t>(end.offset + end.width) - offset);
}

}  // namespace dorozov
