// Container, partition-table and boot-sector parsing on arbitrary bytes:
// every image is opened or refused with EIO, and nothing is ever written.
// The first byte chooses the file name's extension.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/disk_image.h"
#include "image/fat_volume.h"
#include "image/memory_image_store.h"
#include "image/partition_table.h"

using namespace dorozov::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no extension to choose and no image after it.
  if (size == 0) return 0;
  static const char* const kNames[] = {"f.img", "f.hdi", "f.fdi", "f.nhd", "f.d88"};
  // A first byte of 7 gives 7 % 5 = 2 and so f.fdi; the remaining bytes become the image.
  const std::string name = kNames[data[0] % 5];
  auto owned = std::make_unique<MemoryImageStore>(
      name, std::vector<unsigned char>(data + 1, data + size), true);
  // Taken before the move, which leaves owned null; it is read only once the open has succeeded.
  MemoryImageStore* store = owned.get();
  std::unique_ptr<DiskImage> disk;
  const ImageStatus opened = OpenDiskImage(std::move(owned), &disk);
  if (!opened.ok()) {
    if (opened.error_number() != EIO || opened.message().find(name) == std::string::npos) {
      std::abort();
    }
    return 0;
  }
  if (disk->byte_count() > store->size()) std::abort();
  PartitionMap map;
  if (!FindFatPartitions(*disk, &map).ok()) return 0;
  for (const FatPartition& partition : map.fat) {
    // A partition may end exactly where the disk does: on 1000 bytes, 512 + 488 passes and 512 +
    // 489 aborts.
    if (partition.first_byte + partition.byte_count > disk->byte_count()) std::abort();
    std::unique_ptr<FatVolume> volume;
    const ImageStatus status = FatVolume::Open(*disk, partition, &volume);
    if (!status.ok() && status.error_number() != EIO) std::abort();
  }
  // Checked after the partitions have been tried, so a write made while opening or refusing a
  // volume shows here.
  if (store->writes() != 0) std::abort();
  return 0;
}
