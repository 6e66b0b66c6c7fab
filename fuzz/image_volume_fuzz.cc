// The directory and FAT walks on arbitrary images: a volume that fails the
// check is refused before anything is written; one that passes is listed,
// read and changed, and still passes the check afterwards.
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

namespace {

// Opens the first FAT volume of `bytes`; false where there is none.
bool OpenFirst(const std::vector<unsigned char>& bytes, MemoryImageStore** store,
               std::unique_ptr<DiskImage>* disk, std::unique_ptr<FatVolume>* volume,
               ImageStatus* status) {
  auto owned = std::make_unique<MemoryImageStore>("v.img", bytes, true);
  *store = owned.get();
  if (!OpenDiskImage(std::move(owned), disk).ok()) return false;
  PartitionMap map;
  if (!FindFatPartitions(**disk, &map).ok() || map.fat.empty()) return false;
  *status = FatVolume::Open(**disk, map.fat[0], volume);
  return true;
}

// Lists `path` and everything below it, reading each file; at most `budget`
// entries in all.
void Walk(FatVolume& volume, const std::string& path, int& budget) {
  std::vector<FatEntry> entries;
  if (!volume.List(path, &entries).ok()) std::abort();
  for (const FatEntry& entry : entries) {
    if (--budget < 0) return;
    const std::string inside = path.empty() ? entry.name : path + "/" + entry.name;
    FatEntry stat;
    // A name another program stored may be none DOS writes (a space, a
    // slash, lower case): it may not be found by its name, or lead to
    // another entry, whose own size is then read.
    const ImageStatus found = volume.Stat(inside, &stat);
    if (!found.ok()) {
      const int error = found.error_number();
      if (error != EINVAL && error != ENOENT && error != ENOTDIR) std::abort();
      continue;
    }
    if (stat.directory) {
      Walk(volume, inside, budget);
      continue;
    }
    int handle;
    if (!volume.OpenFile(inside, &handle).ok()) continue;
    std::vector<unsigned char> bytes(stat.size);
    std::size_t got = 0;
    if (!volume.Read(handle, 0, bytes, &got).ok() || got != stat.size) std::abort();
    volume.Close(handle);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  MemoryImageStore* store;
  std::unique_ptr<DiskImage> disk;
  std::unique_ptr<FatVolume> volume;
  ImageStatus status;
  if (!OpenFirst(bytes, &store, &disk, &volume, &status)) return 0;
  if (!status.ok()) {
    if (status.error_number() != EIO || store->writes() != 0) std::abort();
    return 0;
  }
  int budget = 2000;
  Walk(*volume, "", budget);
  if (store->writes() != 0) std::abort();

  // Changes on a checked volume keep it one that passes the check.
  int handle;
  if (volume->CreateFile("NEW.DAT", &handle).ok()) {
    const std::vector<unsigned char> data_bytes(3000, 0x5A);
    volume->Write(handle, 10, data_bytes);
    volume->Truncate(handle, 1500);
    volume->Close(handle);
    volume->MakeDirectory("SUB");
    volume->Rename("NEW.DAT", "SUB/MOVED.DAT");
    volume->Delete("SUB/MOVED.DAT");
  }
  const std::vector<unsigned char> after = store->bytes();
  volume.reset();
  disk.reset();
  if (!OpenFirst(after, &store, &disk, &volume, &status) || !status.ok()) std::abort();
  return 0;
}
