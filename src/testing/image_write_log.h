#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/image_store.h"
#include "image/memory_image_store.h"

namespace dorozov::testing {

// Every write and sync a run makes to an image, in order, for the crash
// model of images: a crash leaves the image as it was with a prefix of the
// writes on the disk, where the writes since the last sync may have reached
// it in any order, or not at all.
struct ImageWriteLog {
  struct Write {
    std::uint64_t offset = 0;
    std::vector<unsigned char> bytes;
    std::size_t synced_before = 0;  // how many writes the last sync before it covered
  };
  std::vector<unsigned char> before;  // the image when the log began
  std::vector<Write> writes;
  std::size_t syncs = 0;
  std::size_t synced = 0;  // how many writes the last sync covered

  // How many of the first `count` writes were synced when write `count`
  // was about to be made.
  std::size_t SyncedAt(std::size_t count) const;

  // The image a crash after the first `count` writes leaves with all of
  // them on the disk.
  std::vector<unsigned char> Prefix(std::size_t count) const;
  // The image a crash after the first `count` writes leaves where, of the
  // writes since the sync before them, those `seed` picks reached the disk,
  // in the order it picks; the writes the sync covered all did.
  std::vector<unsigned char> Reordered(std::size_t count, unsigned seed) const;
};

// An image in memory that logs into `log` every write (with its bytes) and
// every sync made through it.
class LoggedImageStore final : public image::ImageStore {
 public:
  LoggedImageStore(std::string name, std::vector<unsigned char> bytes,
                   std::shared_ptr<ImageWriteLog> log);
  const std::string& name() const override { return memory_.name(); }
  std::uint64_t size() const override { return memory_.size(); }
  bool writable() const override { return true; }
  image::ImageStatus ReadAt(std::uint64_t offset, std::span<unsigned char> out) override {
    return memory_.ReadAt(offset, out);
  }
  image::ImageStatus WriteAt(std::uint64_t offset, std::span<const unsigned char> data) override;
  image::ImageStatus Sync() override;
  image::ImageStatus Lock() override { return {}; }
  const std::vector<unsigned char>& bytes() const { return memory_.bytes(); }

 private:
  image::MemoryImageStore memory_;
  std::shared_ptr<ImageWriteLog> log_;
  std::size_t synced_ = 0;
};

}  // namespace dorozov::testing
