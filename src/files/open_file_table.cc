#include "files/open_file_table.h"

#include "base/run_error.h"

namespace dorozov {

std::size_t OpenFileTable::SlotOf(int number) {
  if (number < 0 || number >= kFileNumbers)
    throw RunError(kInternalError, "File number out of range");
  return static_cast<std::size_t>(number);
}

OpenFileTable::Entry& OpenFileTable::Open(int number) {
  Entry& entry = entries_[SlotOf(number)];
  if (!entry.file) throw RunError(kInternalError, "File number not open");
  return entry;
}

std::size_t OpenFileTable::Free(int number) {
  const std::size_t slot = SlotOf(number);
  if (entries_[slot].file) throw RunError(kFileAlreadyOpen);
  return slot;
}

OpenFileTable::Entry OpenFileTable::Take(int number) {
  if (number < 0 || number >= kFileNumbers) return Entry{};
  Entry taken = std::move(entries_[static_cast<std::size_t>(number)]);
  entries_[static_cast<std::size_t>(number)] = Entry{};
  return taken;
}

bool OpenFileTable::Holding(const Volume* volume, const EntryStat& info) const {
  for (const Entry& entry : entries_) {
    if (entry.file && entry.volume == volume && entry.file->inode() == info.inode &&
        entry.file->device() == info.device)
      return true;
  }
  return false;
}

void OpenFileTable::NoteScratch(const Volume* volume, const std::string& path) {
  scratch_.emplace(volume, path);
}

bool OpenFileTable::TakeScratch(const Volume* volume, const std::string& path) {
  return scratch_.erase({volume, path}) != 0;
}

}  // namespace dorozov
