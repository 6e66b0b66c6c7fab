#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/disk_image.h"

namespace dorozov::image {

// True when `head` begins as a D88 disk header: a disk size inside the file
// of `file_size` bytes and a track table that starts where the header ends.
bool IsD88Header(std::span<const unsigned char> head, std::uint64_t file_size);

// The first disk of a D88 file. Every track must hold the same number of
// sectors of one size, numbered from 1 without gaps, each inside the disk;
// otherwise EIO naming the image. A write-protected disk is opened read-only.
ImageStatus OpenD88Image(std::unique_ptr<ImageStore> store, std::unique_ptr<DiskImage>* out);

// A D88 disk: each sector read and written at its own place behind its
// sector header, track by track.
class D88DiskImage : public DiskImage {
 public:
  D88DiskImage(std::unique_ptr<ImageStore> store, std::vector<std::uint64_t> sector_offsets,
               std::uint32_t sector_size, DiskGeometry geometry, bool write_protected)
      : DiskImage(std::move(store)),
        offsets_(std::move(sector_offsets)),
        sector_size_(sector_size),
        geometry_(geometry),
        write_protected_(write_protected) {}
  ImageKind kind() const override { return ImageKind::kD88; }
  std::uint32_t sector_size() const override { return sector_size_; }
  std::uint64_t sector_count() const override { return offsets_.size(); }
  DiskGeometry geometry() const override { return geometry_; }
  bool writable() const override { return !write_protected_ && DiskImage::writable(); }
  ImageStatus ReadSectors(std::uint64_t first, std::span<unsigned char> out) override;
  ImageStatus WriteSectors(std::uint64_t first, std::span<const unsigned char> data) override;

 private:
  std::vector<std::uint64_t> offsets_;  // where each sector's data starts in the file
  std::uint32_t sector_size_;
  DiskGeometry geometry_;
  bool write_protected_;
};

}  // namespace dorozov::image
