#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "image/image_status.h"

namespace dorozov::image {

// The bytes of an image file: read and written in place, never grown.
class ImageStore {
 public:
  virtual ~ImageStore() = default;
  // The image as messages name it.
  virtual const std::string& name() const = 0;
  virtual std::uint64_t size() const = 0;
  virtual bool writable() const = 0;
  // All of `out`, or EIO where the image ends first.
  virtual ImageStatus ReadAt(std::uint64_t offset, std::span<unsigned char> out) = 0;
  // All of `data` inside the image; EROFS on a read-only image, EIO past its
  // end.
  virtual ImageStatus WriteAt(std::uint64_t offset, std::span<const unsigned char> data) = 0;
  // The bytes written so far are on the disk (fdatasync).
  virtual ImageStatus Sync() = 0;
  // Takes the run lock on the image (an exclusive flock, without waiting);
  // EWOULDBLOCK when another run holds it. Held until the store is dropped.
  virtual ImageStatus Lock() = 0;
};

// Opens the regular file `path` (no link followed) for reading, and for
// writing too where `writable`.
ImageStatus OpenImageFile(const std::string& path, bool writable, std::unique_ptr<ImageStore>* out);

}  // namespace dorozov::image
