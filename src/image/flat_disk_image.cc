/*
 * Turns the head of a raw, .hdi, .fdi or .nhd image into a ContainerLayout, and then serves
 * sectors at the offsets that layout gives. A probe looks only at the signature or the first
 * fields; its reader then takes the geometry from the header, and both readers have FromGeometry
 * hold it against the file's size. IsGeometryHeader must have passed before ReadGeometryHeader,
 * which relies on it for the length of `head`. RawLayout has no error to return and falls back to
 * 512-byte sectors.
 */
#include "image/flat_disk_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/fat_boot_sector.h"
#include "image/little_endian.h"

namespace dorozov::image {
namespace {

constexpr char kNhdSignature[] = "T98HDDIMAGE.R0";  // and its NUL: 15 bytes
constexpr std::size_t kNhdHeaderBytes = 512;
// The last field read starts at byte 28 and is four bytes wide, so 32 bytes cover them all.
constexpr std::size_t kGeometryHeaderFields = 32;
constexpr std::uint32_t kLargestHeader = 1 << 20;

bool GoodSectorSize(std::uint32_t size) {
  return size == 256 || size == 512 || size == 1024 || size == 2048;
}

// The layout from sector size and geometry, or EIO where the sectors they
// give do not fit after the header.
ImageStatus FromGeometry(const std::string& name, std::uint64_t header_bytes,
                         std::uint64_t file_size, std::uint32_t sector_size, DiskGeometry geometry,
                         ContainerLayout* out) {
  // Has to come before the range check below, which divides by the sector size.
  if (!GoodSectorSize(sector_size)) {
    return ImageStatus::Error(
        EIO, name + ": the header gives " + std::to_string(sector_size) + "-byte sectors: refused");
  }
  if (geometry.cylinders == 0 || geometry.heads == 0 || geometry.sectors_per_track == 0) {
    return ImageStatus::Error(EIO, name + ": the header gives no geometry: refused");
  }
  const std::uint64_t sectors =
      std::uint64_t{geometry.cylinders} * geometry.heads * geometry.sectors_per_track;
  // The first test keeps the subtraction from going below zero. A file of 35328 bytes with a
  // 512-byte header has room for 34816 / 256 = 136 sectors; a geometry of 136 passes and 137 is
  // refused. Bytes left over after the last sector are accepted.
  if (header_bytes > file_size || sectors > (file_size - header_bytes) / sector_size) {
    return ImageStatus::Error(
        EIO, name + ": the header's geometry needs " + std::to_string(sectors) + " sectors of " +
                 std::to_string(sector_size) + " bytes after " + std::to_string(header_bytes) +
                 " header bytes, more than the file holds: refused");
  }
  out->data_offset = header_bytes;
  out->sector_size = sector_size;
  out->sector_count = sectors;
  out->geometry = geometry;
  return {};
}

}  // namespace

// The compared length includes the terminating NUL, so the text must be followed by a zero byte.
// The size test comes first to keep memcmp inside `head`.
bool IsNhdHeader(std::span<const unsigned char> head) {
  return head.size() >= sizeof kNhdSignature &&
         std::memcmp(head.data(), kNhdSignature, sizeof kNhdSignature) == 0;
}

ImageStatus ReadNhdHeader(std::span<const unsigned char> head, const std::string& name,
                          std::uint64_t file_size, ContainerLayout* out) {
  // The fields read below end at 11Eh, well within these 512 bytes.
  if (head.size() < kNhdHeaderBytes) {
    return ImageStatus::Error(EIO, name + ": the NHD header is cut short: refused");
  }
  const std::uint32_t header_bytes = Get32(&head[0x110]);
  if (header_bytes < kNhdHeaderBytes || header_bytes > kLargestHeader) {
    return ImageStatus::Error(EIO, name + ": the NHD header gives a header of " +
                                       std::to_string(header_bytes) + " bytes: refused");
  }
  DiskGeometry geometry{Get32(&head[0x114]), Get16(&head[0x118]), Get16(&head[0x11A])};
  out->kind = ImageKind::kNhd;
  return FromGeometry(name, header_bytes, file_size, Get16(&head[0x11C]), geometry, out);
}

bool IsGeometryHeader(std::span<const unsigned char> head) {
  // A zero first field alone would match many files, so the header size must be plausible too: a
  // head of nothing but zeros fails, its size being 0.
  if (head.size() < kGeometryHeaderFields || Get32(&head[0]) != 0) return false;
  const std::uint32_t header_bytes = Get32(&head[8]);
  return header_bytes >= kGeometryHeaderFields && header_bytes <= kLargestHeader;
}

// Leaves `out->kind` as it was: .hdi and .fdi share this header, so its fields cannot tell them
// apart.
ImageStatus ReadGeometryHeader(std::span<const unsigned char> head, const std::string& name,
                               std::uint64_t file_size, ContainerLayout* out) {
  const std::uint32_t header_bytes = Get32(&head[8]);
  const std::uint32_t data_bytes = Get32(&head[12]);
  const std::uint32_t sector_size = Get32(&head[16]);
  // The file keeps these in the opposite order to DiskGeometry: sectors per track at 20, heads at
  // 24, cylinders at 28.
  DiskGeometry geometry{Get32(&head[28]), Get32(&head[24]), Get32(&head[20])};
  DOROZOV_IMAGE_TRY(FromGeometry(name, header_bytes, file_size, sector_size, geometry, out));
  // Runs after FromGeometry because it needs the sector count. 32 sectors of 1024 bytes must be
  // stated as 32768. On this error `out` is already filled.
  if (data_bytes != out->sector_count * sector_size) {
    return ImageStatus::Error(EIO, name + ": the header gives " + std::to_string(data_bytes) +
                                       " bytes of disk but its geometry " +
                                       std::to_string(out->sector_count * sector_size) +
                                       ": refused");
  }
  return {};
}

void RawLayout(std::span<const unsigned char> head, std::uint64_t file_size, ContainerLayout* out) {
  out->kind = ImageKind::kRaw;
  out->data_offset = 0;
  out->sector_size = 512;
  FatLayout volume;
  // A boot sector counts only if its volume fits in the file; otherwise the 512 set above stands.
  if (ParseBootSector(head, &volume).ok() && GoodSectorSize(volume.bytes_per_sector) &&
      std::uint64_t{volume.total_sectors} * volume.bytes_per_sector <= file_size) {
    out->sector_size = volume.bytes_per_sector;
  }
  // Rounds down, so a partial sector at the end cannot be addressed: 1300 bytes give 2 sectors of
  // 512.
  out->sector_count = file_size / out->sector_size;
  out->geometry = {};
}

ImageStatus FlatDiskImage::ReadSectors(std::uint64_t first, std::span<unsigned char> out) {
  DOROZOV_IMAGE_TRY(CheckRange(first, out.size()));
  // Sector 3 of 256 bytes behind a 4096-byte header starts at 4096 + 3 * 256 = 4864.
  return store().ReadAt(layout_.data_offset + first * layout_.sector_size, out);
}

ImageStatus FlatDiskImage::WriteSectors(std::uint64_t first, std::span<const unsigned char> data) {
  // A range that fails here returns before the store is touched.
  DOROZOV_IMAGE_TRY(CheckRange(first, data.size()));
  return store().WriteAt(layout_.data_offset + first * layout_.sector_size, data);
}

}  // namespace dorozov::image
