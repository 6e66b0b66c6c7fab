#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/image_store.h"

namespace dorozov::image {

// An image held in memory, for tests and fuzzing: it counts its writes and
// syncs, and can be made to refuse every write.
class MemoryImageStore : public ImageStore {
 public:
  MemoryImageStore(std::string name, std::vector<unsigned char> bytes, bool writable = true)
      : name_(std::move(name)), bytes_(std::move(bytes)), writable_(writable) {}

  const std::string& name() const override { return name_; }
  std::uint64_t size() const override { return bytes_.size(); }
  bool writable() const override { return writable_; }
  ImageStatus ReadAt(std::uint64_t offset, std::span<unsigned char> out) override;
  ImageStatus WriteAt(std::uint64_t offset, std::span<const unsigned char> data) override;
  ImageStatus Sync() override {
    ++syncs_;
    return {};
  }
  ImageStatus Lock() override { return {}; }

  const std::vector<unsigned char>& bytes() const { return bytes_; }
  int writes() const { return writes_; }
  // Every write in order: its offset and length.
  const std::vector<std::pair<std::uint64_t, std::size_t>>& write_log() const { return write_log_; }
  int syncs() const { return syncs_; }

 private:
  std::string name_;
  std::vector<unsigned char> bytes_;
  bool writable_;
  int writes_ = 0;
  std::vector<std::pair<std::uint64_t, std::size_t>> write_log_;
  int syncs_ = 0;
};

}  // namespace dorozov::image
