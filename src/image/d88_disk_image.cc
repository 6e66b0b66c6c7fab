/*
 * Recognises a D88 disk, checks its whole structure once on opening and then serves sectors from a
 * table of file offsets. The open walks the track table and every sector header behind it, and
 * places each sector's data offset by track and sector number. Reads and writes then need only
 * that table and do not look at the headers again. The open relies on the header test having
 * accepted the image first.
 */
#include "image/d88_disk_image.h"

#include <cerrno>
#include <string>

#include "image/little_endian.h"

namespace dorozov::image {
namespace {

constexpr std::uint32_t kShortHeader = 0x2A0;  // a table of 160 tracks
constexpr std::uint32_t kLongHeader = 0x2B0;   // a table of 164 tracks
constexpr std::uint32_t kTrackTable = 0x20;
constexpr std::uint32_t kSectorHeader = 16;

// The offset of the first track the table gives, or 0 where it gives none.
std::uint32_t FirstTrack(std::span<const unsigned char> head) {
  // Only the 160 entries common to both header lengths are searched: behind a short header, the
  // bytes from 0x2A0 on are already track data and would be misread as offsets.
  for (std::uint32_t at = kTrackTable; at + 4 <= kShortHeader && at + 4 <= head.size(); at += 4) {
    if (Get32(&head[at]) != 0) return Get32(&head[at]);
  }
  return 0;
}

ImageStatus Damaged(const std::string& name, const std::string& what) {
  return ImageStatus::Error(EIO, name + ": the D88 disk " + what + ": refused");
}

}  // namespace

bool IsD88Header(std::span<const unsigned char> head, std::uint64_t file_size) {
  if (head.size() < kLongHeader) return false;
  const std::uint32_t disk_size = Get32(&head[0x1C]);
  const std::uint32_t first = FirstTrack(head);
  const unsigned char media = head[0x1B];
  // The first track must start exactly where one of the two header lengths ends, which also tells
  // the lengths apart. The media test lets through 0x00, 0x10, 0x20, 0x30 and 0x40.
  return disk_size >= kShortHeader && disk_size <= file_size &&
         (first == kShortHeader || first == kLongHeader) && (media & 0x0F) == 0 && media <= 0x40;
}

ImageStatus OpenD88Image(std::unique_ptr<ImageStore> store, std::unique_ptr<DiskImage>* out) {
  const std::string name = store->name();
  std::vector<unsigned char> head(kLongHeader);
  DOROZOV_IMAGE_TRY(store->ReadAt(0, head));
  const std::uint32_t disk_size = Get32(&head[0x1C]);
  const std::uint32_t header = FirstTrack(head);
  const bool write_protected = head[0x1A] != 0;
  // With a header IsD88Header accepted, this is (0x2A0 - 0x20) / 4 = 160 or (0x2B0 - 0x20) / 4 =
  // 164.
  const std::uint32_t track_count = (header - kTrackTable) / 4;

  std::vector<std::uint64_t> offsets;
  std::uint32_t sector_size = 0;
  std::uint32_t per_track = 0;
  std::uint32_t tracks = 0;
  bool ended = false;
  for (std::uint32_t track = 0; track < track_count; ++track) {
    const std::uint32_t at = Get32(&head[kTrackTable + 4 * track]);
    // An entry equal to the disk size points at the end, where no track can be, so it counts as
    // missing like 0. Missing tracks may only trail: a gap would shift the numbers of all sectors
    // after it.
    if (at == 0 || at == disk_size) {
      ended = true;
      continue;
    }
    if (ended) return Damaged(name, "has a track after a missing one");
    if (at < header || at >= disk_size) {
      return Damaged(name, "gives track " + std::to_string(track) + " outside the disk");
    }
    std::vector<std::uint64_t> track_sectors;
    std::uint64_t place = at;
    std::uint32_t count = 0;
    // The sector count is known only from the track's first header, so the first turn is
    // unconditional.
    for (std::uint32_t k = 0; k == 0 || k < count; ++k) {
      unsigned char sector[kSectorHeader];
      if (place + kSectorHeader > disk_size) {
        return Damaged(name,
                       "has a sector header of track " + std::to_string(track) + " past its end");
      }
      DOROZOV_IMAGE_TRY(store->ReadAt(place, sector));
      const std::uint32_t this_count = Get16(&sector[4]);
      const std::uint32_t size_code = sector[3];
      const std::uint32_t data_bytes = Get16(&sector[14]);
      if (k == 0) count = this_count;
      if (this_count != count || count == 0) {
        return Damaged(name, "gives track " + std::to_string(track) + " differing sector counts");
      }
      // The code is bounded before the shift is used: 0 to 4 give 128 to 2,048 bytes, so code 3
      // must come with a data length of 1,024. sector_size carries over from track to track, which
      // holds the whole disk to one size.
      if (size_code > 4 || data_bytes != (128u << size_code) ||
          (sector_size != 0 && data_bytes != sector_size)) {
        return Damaged(name, "has sectors of different sizes");
      }
      sector_size = data_bytes;
      const std::uint32_t number = sector[2];
      if (number < 1 || number > count) {
        return Damaged(name, "numbers a sector of track " + std::to_string(track) + " " +
                                 std::to_string(number) + " of " + std::to_string(count));
      }
      // Sectors may lie in any order in the file, such as 1, 3, 2, and are filed here by number. 0
      // marks a number not yet seen, as no data starts at offset 0. With count headers, numbers in
      // range and none twice, every place ends up filled.
      if (track_sectors.empty()) track_sectors.assign(count, 0);
      if (track_sectors[number - 1] != 0) {
        return Damaged(name, "has sector " + std::to_string(number) + " of track " +
                                 std::to_string(track) + " twice");
      }
      track_sectors[number - 1] = place + kSectorHeader;
      place += kSectorHeader + data_bytes;
      if (place > disk_size) return Damaged(name, "has sector data past its end");
    }
    if (per_track != 0 && count != per_track) {
      return Damaged(name, "has tracks of different sector counts");
    }
    per_track = count;
    // Equal tracks put end to end give the disk's numbering: at 8 sectors a track, sector 10 is
    // number 3 of track 1.
    offsets.insert(offsets.end(), track_sectors.begin(), track_sectors.end());
    ++tracks;
  }
  // Reached when the table's first entry equals the disk size, as on a disk that is all header.
  if (tracks == 0) return Damaged(name, "is not formatted");
  // An odd track count rounds up, so 153 tracks give 77 cylinders though the last has one track
  // only; sector_count() goes by the offsets instead.
  DiskGeometry geometry{(tracks + 1) / 2, 2, per_track};
  *out = std::make_unique<D88DiskImage>(std::move(store), std::move(offsets), sector_size, geometry,
                                        write_protected);
  return {};
}

ImageStatus D88DiskImage::ReadSectors(std::uint64_t first, std::span<unsigned char> out) {
  DOROZOV_IMAGE_TRY(CheckRange(first, out.size()));
  // Sector headers lie between the data, so even neighbouring sectors need a transfer each.
  for (std::size_t k = 0; k < out.size() / sector_size_; ++k) {
    DOROZOV_IMAGE_TRY(
        store().ReadAt(offsets_[first + k], out.subspan(k * sector_size_, sector_size_)));
  }
  return {};
}

ImageStatus D88DiskImage::WriteSectors(std::uint64_t first, std::span<const unsigned char> data) {
  if (write_protected_) {
    return ImageStatus::Error(EROFS, name() + ": the D88 disk is write-protected");
  }
  DOROZOV_IMAGE_TRY(CheckRange(first, data.size()));
  // A write that fails part of the way leaves the sectors before it written.
  for (std::size_t k = 0; k < data.size() / sector_size_; ++k) {
    DOROZOV_IMAGE_TRY(
        store().WriteAt(offsets_[first + k], data.subspan(k * sector_size_, sector_size_)));
  }
  return {};
}

}  // namespace dorozov::image
