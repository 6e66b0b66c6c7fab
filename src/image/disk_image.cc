/*
 * Chooses the container for an image from its first bytes and gives every kind of disk byte access
 * on top of its sector access. Byte requests are cut into a partial sector at either end and one
 * run of whole sectors between them, which go to the virtual sector methods. The range checks here
 * are shared by the containers and refuse a bad request before anything is transferred.
 */
#include "image/disk_image.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "image/d88_disk_image.h"
#include "image/flat_disk_image.h"

namespace dorozov::image {

std::string_view ImageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::kRaw:
      return "raw";
    case ImageKind::kHdi:
      return "hdi";
    case ImageKind::kFdi:
      return "fdi";
    case ImageKind::kNhd:
      return "nhd";
    case ImageKind::kD88:
      return "d88";
  }
  return "?";
}

ImageStatus DiskImage::CheckRange(std::uint64_t first, std::uint64_t bytes) const {
  const std::uint64_t size = sector_size();
  // Subtracting from the sector count, after first is known not to exceed it, avoids a sum that
  // could wrap around. On a disk of 1,232 sectors, 2 from sector 1,230 pass and 3 do not; an empty
  // request at the very end passes.
  if (bytes % size != 0 || first > sector_count() || bytes / size > sector_count() - first) {
    return ImageStatus::Error(EIO, name() + ": sectors past the end of the disk");
  }
  return {};
}

ImageStatus DiskImage::ReadBytes(std::uint64_t offset, std::span<unsigned char> out) {
  const std::uint64_t size = sector_size();
  if (offset > byte_count() || out.size() > byte_count() - offset) {
    return ImageStatus::Error(EIO, name() + ": bytes past the end of the disk");
  }
  std::vector<unsigned char> sector(size);
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t within = at % size;
    // With 1,024-byte sectors, 2,100 bytes from offset 1,000 go as 24 bytes of sector 0, then
    // sectors 1 and 2 in one call straight into the caller's buffer, then 28 bytes of sector 3.
    if (within == 0 && out.size() - done >= size) {
      const std::size_t whole = (out.size() - done) / size * size;
      DOROZOV_IMAGE_TRY(ReadSectors(at / size, out.subspan(done, whole)));
      done += whole;
      continue;
    }
    DOROZOV_IMAGE_TRY(ReadSectors(at / size, sector));
    const std::size_t part = std::min<std::size_t>(size - within, out.size() - done);
    std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(within), part, out.begin() + done);
    done += part;
  }
  return {};
}

ImageStatus DiskImage::WriteBytes(std::uint64_t offset, std::span<const unsigned char> data) {
  const std::uint64_t size = sector_size();
  if (offset > byte_count() || data.size() > byte_count() - offset) {
    return ImageStatus::Error(EIO, name() + ": bytes past the end of the disk");
  }
  std::vector<unsigned char> sector(size);
  std::size_t done = 0;
  while (done < data.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t within = at % size;
    if (within == 0 && data.size() - done >= size) {
      const std::size_t whole = (data.size() - done) / size * size;
      DOROZOV_IMAGE_TRY(WriteSectors(at / size, data.subspan(done, whole)));
      done += whole;
      continue;
    }
    // The sector is read first because only whole sectors can be written: the bytes around the
    // changed part must go back as they were.
    DOROZOV_IMAGE_TRY(ReadSectors(at / size, sector));
    const std::size_t part = std::min<std::size_t>(size - within, data.size() - done);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), part,
                sector.begin() + static_cast<std::ptrdiff_t>(within));
    DOROZOV_IMAGE_TRY(WriteSectors(at / size, sector));
    done += part;
  }
  return {};
}

namespace {

// The file name's extension in lower case, without the dot.
std::string Extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a directory, so "disks.hdi/game" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

ImageStatus OpenDiskImage(std::unique_ptr<ImageStore> store, std::unique_ptr<DiskImage>* out) {
  const std::string extension = Extension(store->name());
  // A file shorter than the probe is read whole, so the header tests must cope with a short head.
  std::vector<unsigned char> head(std::min<std::uint64_t>(store->size(), kContainerProbeBytes));
  DOROZOV_IMAGE_TRY(store->ReadAt(0, head));

  ContainerLayout layout;
  if (IsNhdHeader(head)) {
    DOROZOV_IMAGE_TRY(ReadNhdHeader(head, store->name(), store->size(), &layout));
  } else if (IsGeometryHeader(head)) {
    DOROZOV_IMAGE_TRY(ReadGeometryHeader(head, store->name(), store->size(), &layout));
    // Both kinds share one header, so only the file name can tell a floppy from a hard disk; any
    // name but .fdi counts as HDI.
    layout.kind = extension == "fdi" ? ImageKind::kFdi : ImageKind::kHdi;
  } else if (IsD88Header(head, store->size())) {
    return OpenD88Image(std::move(store), out);
  } else if (extension == "hdi" || extension == "fdi" || extension == "nhd" || extension == "d88" ||
             extension == "d98") {
    // The name is consulted only after every header test has failed. Falling through to raw would
    // present a broken header as the disk's first sectors.
    return ImageStatus::Error(
        EIO, store->name() + ": named ." + extension + " but its header is not one: refused");
  } else {
    RawLayout(head, store->size(), &layout);
  }
  *out = std::make_unique<FlatDiskImage>(std::move(store), layout);
  return {};
}

}  // namespace dorozov::image
