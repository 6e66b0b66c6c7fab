#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "files/file_services.h"

namespace dorozov {

inline constexpr int kRecordLength = 256;
inline constexpr int kFieldCount = 17;

// One field of an IndexRecord: a slice of the record buffer.
struct FieldView {
  int offset;
  int width;
};

// The 17 fields in record order; fields 1, 7 and 14 have a meaning.
extern const std::array<FieldView, kFieldCount> kIndexFields;
inline constexpr int kEntryNumberField = 1;
inline constexpr int kStatusFlagField = 7;
inline constexpr int kAreaCodeField = 14;

// An index file open for record access under a fixed file number, with its
// own 256-byte record buffer.
class IndexFile {
 public:
  IndexFile(FileServices& files, int number) : files_(files), number_(number) {}

  // Closes the number, then opens `path` for record access: a missing file
  // is created empty; refused read-write access falls back to write-only,
  // then read-only. The buffer starts as 256 zero bytes.
  void Open(const Text& path);
  void Close();
  int number() const { return number_; }
  // False when only write-only or read-only access was granted.
  bool OpenedForReadWrite() const { return mode_ == OpenMode::kRecordReadWrite; }

  std::uint64_t Length();
  // Complete records only: a trailing partial record is not counted.
  std::uint32_t RecordCount();

  // Reads record `n` (1 or more) into the buffer; bytes beyond the end of
  // the file read as zero. Consecutive records are not repositioned.
  void ReadRecord(std::int64_t n);
  // Writes the whole buffer as record `n`. Appended records are gathered by
  // the file services, so a short write closes the file and raises 61 at the
  // write that hands them over, a later one or the close; the file then
  // holds whole records only.
  void WriteRecord(std::int64_t n);

  // Reads every complete record in large blocks, in order, and calls
  // `visit` with each record's number and bytes; the record buffer is left
  // as it was and the next transfer repositions the file. For checks that
  // read the whole index once before the record-by-record work.
  void ScanRecords(const std::function<void(std::uint32_t, std::string_view)>& visit);

  // Field `k` (1 to 17), exactly as wide as the field.
  std::string_view FieldText(int k) const;
  void StoreLeft(int k, std::string_view text);
  void StoreRight(int k, std::string_view text);
  // Fields `first` to `last` of `from`'s buffer stored here unchanged, as
  // StoreLeft(k, from.FieldText(k)) does for each of them.
  void CopyFields(const IndexFile& from, int first, int last);

  const std::array<char, kRecordLength>& buffer() const { return buffer_; }

  // The length and CRC-32 of the file as this program wrote it, when it was
  // empty at Open and every transfer since was a record written after the
  // last one; nullopt otherwise.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> WrittenInOrder() const {
    if (!in_order_) return std::nullopt;
    return std::pair{written_length_, written_crc_};
  }

 private:
  void PositionAt(std::int64_t n);

  FileServices& files_;
  int number_;
  std::array<char, kRecordLength> buffer_{};
  std::int64_t next_record_ = 1;
  bool last_transfer_whole_ = false;
  OpenMode mode_ = OpenMode::kRecordReadWrite;
  bool in_order_ = false;
  std::uint64_t written_length_ = 0;
  std::uint32_t written_crc_ = 0;
};

}  // namespace dorozov
