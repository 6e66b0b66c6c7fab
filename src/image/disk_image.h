#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "image/image_status.h"
#include "image/image_store.h"

namespace dorozov::image {

// The containers a disk image comes in.
enum class ImageKind {
  kRaw,  // the disk's sectors and nothing else
  kHdi,  // a hard disk behind a header of sector size and geometry (4,096 bytes as a rule)
  kFdi,  // a floppy behind the same header
  kNhd,  // a hard disk behind a 512-byte header with its own signature
  kD88,  // a floppy with a header before every sector
};

std::string_view ImageKindName(ImageKind kind);

// Cylinders, heads and sectors a track as the container gives them; zero
// where it gives none (a raw image).
struct DiskGeometry {
  std::uint32_t cylinders = 0;
  std::uint32_t heads = 0;
  std::uint32_t sectors_per_track = 0;
  bool known() const { return heads != 0 && sectors_per_track != 0; }
};

// The disk inside an image container: equal sectors numbered from 0.
class DiskImage {
 public:
  virtual ~DiskImage() = default;
  virtual ImageKind kind() const = 0;
  virtual std::uint32_t sector_size() const = 0;
  virtual std::uint64_t sector_count() const = 0;
  virtual DiskGeometry geometry() const = 0;
  // `out.size() / sector_size()` whole sectors from `first`; EIO past the
  // last sector.
  virtual ImageStatus ReadSectors(std::uint64_t first, std::span<unsigned char> out) = 0;
  virtual ImageStatus WriteSectors(std::uint64_t first, std::span<const unsigned char> data) = 0;

  const std::string& name() const { return store_->name(); }
  // False where the image file is open read-only or the disk is write-protected.
  virtual bool writable() const { return store_->writable(); }
  std::uint64_t byte_count() const { return sector_count() * sector_size(); }
  // The disk's bytes from `offset` on, through whole sectors: a partial
  // sector at either end is read, changed and written back.
  ImageStatus ReadBytes(std::uint64_t offset, std::span<unsigned char> out);
  ImageStatus WriteBytes(std::uint64_t offset, std::span<const unsigned char> data);
  // fdatasync of the image file.
  ImageStatus Sync() { return store_->Sync(); }
  // The run lock: an exclusive flock on the image file.
  ImageStatus Lock() { return store_->Lock(); }

 protected:
  explicit DiskImage(std::unique_ptr<ImageStore> store) : store_(std::move(store)) {}
  ImageStore& store() { return *store_; }
  // EIO naming the image unless sectors [first, first + count) are on the disk.
  ImageStatus CheckRange(std::uint64_t first, std::uint64_t bytes) const;

 private:
  std::unique_ptr<ImageStore> store_;
};

// The disk in `store`, its container told by its header: an NHD signature,
// a header of sector size and geometry whose sizes agree with the file, a
// D88 disk header whose track table holds together, else raw. A header that
// is there but does not hold together, or a file named .hdi, .fdi, .nhd or
// .d88 without its header, is refused with EIO naming the image.
ImageStatus OpenDiskImage(std::unique_ptr<ImageStore> store, std::unique_ptr<DiskImage>* out);

}  // namespace dorozov::image
