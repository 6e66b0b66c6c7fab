/*
 * Implements reads and writes on a byte vector with the same bounds rules and error numbers as the
 * store backed by a host file, and records each accepted write.
 */
#include "image/memory_image_store.h"

#include <algorithm>
#include <cerrno>

namespace dorozov::image {

ImageStatus MemoryImageStore::ReadAt(std::uint64_t offset, std::span<unsigned char> out) {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    return ImageStatus::Error(
        EIO, name_ + ": the image ends before byte " + std::to_string(offset + out.size()));
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return {};
}

ImageStatus MemoryImageStore::WriteAt(std::uint64_t offset, std::span<const unsigned char> data) {
  if (!writable_) return ImageStatus::Error(EROFS, name_ + ": the image is open read-only");
  if (offset > bytes_.size() || data.size() > bytes_.size() - offset) {
    return ImageStatus::Error(EIO, name_ + ": a write past the end of the image");
  }
  // Counted and logged only after both checks, so refused writes leave no trace, while an empty
  // write in range still counts.
  ++writes_;
  write_log_.emplace_back(offset, data.size());
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return {};
}

}  // namespace dorozov::image
