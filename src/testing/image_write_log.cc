/*
 * Rebuilds the images a crash could leave by replaying logged writes over a copy of the starting
 * image. LoggedImageStore makes each write in memory first and logs it only if it succeeds, tagged
 * with the sync state and the call under way. Prefix and Reordered apply those entries in log
 * order.
 */
#include "testing/image_write_log.h"

#include <algorithm>
#include <random>

namespace dorozov::testing {
namespace {

void Apply(const ImageWriteLog::Write& write, std::vector<unsigned char>& image) {
  std::copy(write.bytes.begin(), write.bytes.end(),
            image.begin() + static_cast<std::ptrdiff_t>(write.offset));
}

}  // namespace

std::vector<unsigned char> ImageWriteLog::Prefix(std::size_t count) const {
  std::vector<unsigned char> image = before;
  for (std::size_t k = 0; k < count && k < writes.size(); ++k) Apply(writes[k], image);
  return image;
}

// With five writes and one sync after the third, SyncedAt(4) reads 3 from writes[4]; SyncedAt(5)
// has no next write to ask and takes the log's final count.
std::size_t ImageWriteLog::SyncedAt(std::size_t count) const {
  return std::min(count, count < writes.size() ? writes[count].synced_before : synced);
}

std::vector<unsigned char> ImageWriteLog::Reordered(std::size_t count, unsigned seed) const {
  count = std::min(count, writes.size());
  const std::size_t durable = SyncedAt(count);
  std::vector<unsigned char> image = Prefix(durable);
  std::mt19937 random(seed);
  bool reached = true;
  for (std::size_t k = durable; k < count; ++k) {
    // One choice covers a run of writes by the same call, so a directory change is never split.
    // Testing k == durable first also keeps k - 1 from going below zero.
    if (k == durable || writes[k].operation != writes[k - 1].operation)
      reached = !directory_changes.contains(writes[k].operation) || random() % 2 == 0;
    if (reached) Apply(writes[k], image);
  }
  return image;
}

LoggedImageStore::LoggedImageStore(std::string name, std::vector<unsigned char> bytes,
                                   std::shared_ptr<ImageWriteLog> log)
    : memory_(std::move(name), bytes), log_(std::move(log)) {
  log_->before = std::move(bytes);
}

image::ImageStatus LoggedImageStore::WriteAt(std::uint64_t offset,
                                             std::span<const unsigned char> data) {
  image::ImageStatus status = memory_.WriteAt(offset, data);
  if (status.ok()) {
    log_->writes.push_back(ImageWriteLog::Write{
        offset, std::vector<unsigned char>(data.begin(), data.end()), synced_, log_->operation});
  }
  return status;
}

image::ImageStatus LoggedImageStore::Sync() {
  synced_ = log_->writes.size();
  log_->synced = synced_;
  ++log_->syncs;
  return {};
}

}  // namespace dorozov::testing
