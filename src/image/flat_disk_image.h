#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "image/disk_image.h"

namespace dorozov::image {

// How many bytes of an image the container probes read.
inline constexpr std::uint64_t kContainerProbeBytes = 4096;

// Where a container of one run of equal sectors keeps them.
struct ContainerLayout {
  ImageKind kind = ImageKind::kRaw;
  std::uint64_t data_offset = 0;
  std::uint32_t sector_size = 512;
  std::uint64_t sector_count = 0;
  DiskGeometry geometry;
};

// True when `head` begins with the NHD signature.
bool IsNhdHeader(std::span<const unsigned char> head);
// The layout of an NHD header, or EIO naming `name` where its geometry does
// not fit the file of `file_size` bytes.
ImageStatus ReadNhdHeader(std::span<const unsigned char> head, const std::string& name,
                          std::uint64_t file_size, ContainerLayout* out);

// True when `head` begins as a header of sector size and geometry (the
// .hdi and .fdi header): a zero first field and a plausible header size.
bool IsGeometryHeader(std::span<const unsigned char> head);
// Its layout, or EIO naming `name` where its fields disagree with each other
// or with the file.
ImageStatus ReadGeometryHeader(std::span<const unsigned char> head, const std::string& name,
                               std::uint64_t file_size, ContainerLayout* out);

// A raw image: the sector size of the FAT volume at sector 0 where there is
// one, else 512; no geometry.
void RawLayout(std::span<const unsigned char> head, std::uint64_t file_size, ContainerLayout* out);

// Raw, .hdi, .fdi and .nhd images: the sectors follow the header in order.
class FlatDiskImage : public DiskImage {
 public:
  FlatDiskImage(std::unique_ptr<ImageStore> store, const ContainerLayout& layout)
      : DiskImage(std::move(store)), layout_(layout) {}
  ImageKind kind() const override { return layout_.kind; }
  std::uint32_t sector_size() const override { return layout_.sector_size; }
  std::uint64_t sector_count() const override { return layout_.sector_count; }
  DiskGeometry geometry() const override { return layout_.geometry; }
  ImageStatus ReadSectors(std::uint64_t first, std::span<unsigned char> out) override;
  ImageStatus WriteSectors(std::uint64_t first, std::span<const unsigned char> data) override;

 private:
  ContainerLayout layout_;
};

}  // namespace dorozov::image
