// The index record operations on an arbitrary FILES.DAT: the record count
// follows from the length, every record reads as its bytes completed with
// zeros, fields keep their widths, and records copied field by field into a
// new index arrive byte for byte with a zero tail.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/run_error.h"
#include "run/index_file.h"
#include "testing/memory_files.h"
#include "text/number_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorozov;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemoryFiles files;
  files.AddFile("C:\\FILES.DAT", bytes);
  files.AddFile("C:\\FILES.TMP", "");
  IndexFile index(files, 2);
  IndexFile copy(files, 3);
  index.Open("FILES.DAT");
  copy.Open("FILES.TMP");
  if (index.Length() != size || index.RecordCount() != size / kRecordLength) std::abort();

  const std::uint32_t count = index.RecordCount();
  // A few records past the end too, and not more than 64 in all.
  const std::uint32_t last = count + 2 < 64 ? count + 2 : 64;
  for (std::uint32_t n = 1; n <= last; ++n) {
    index.ReadRecord(n);
    std::string expected(kRecordLength, '\0');
    const std::size_t start = static_cast<std::size_t>(n - 1) * kRecordLength;
    if (start < size) {
      const std::string_view present = bytes.substr(start, kRecordLength);
      std::memcpy(expected.data(), present.data(), present.size());
    }
    if (std::string_view(index.buffer().data(), kRecordLength) != expected) std::abort();
    for (int k = 1; k <= kFieldCount; ++k) {
      const std::string_view field = index.FieldText(k);
      if (field.size() != static_cast<std::size_t>(kIndexFields[k - 1].width)) std::abort();
      try {
        (void)NumberValue(field);
      } catch (const RunError& error) {
        if (error.code() != kOverflow && error.code() != kTypeMismatch) std::abort();
      }
      copy.StoreLeft(k, field);
    }
    copy.StoreRight(1, index.FieldText(1));
    copy.WriteRecord(n);
    const std::string_view written(copy.buffer().data(), kRecordLength);
    if (written.substr(0, 115) != std::string_view(expected).substr(0, 115)) std::abort();
    if (written.substr(115) != std::string(kRecordLength - 115, '\0')) std::abort();
  }
  if (copy.Length() != static_cast<std::uint64_t>(last) * kRecordLength) std::abort();
  try {
    index.ReadRecord(0);
    std::abort();
  } catch (const RunError& error) {
    if (error.code() != kBadRecordNumber) std::abort();
  }
  files.CloseAll();
  return 0;
}
