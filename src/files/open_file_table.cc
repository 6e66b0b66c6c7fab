#include "files/open_file_table.h"

#include <bit>

#include "base/run_error.h"

namespace dorozov {

std::size_t OpenFileTable::SlotOf(int number) {
  if (number < 0 || number >= kFileNumbers)
    throw RunError(kInternalError, "File number out of range");
  return static_cast<std::size_t>(number);
}

void OpenFileTable::RaiseNotOpen(int number) {
  SlotOf(number);
  throw RunError(kInternalError, "File number not open");
}

std::size_t OpenFileTable::Free(int number) {
  const std::size_t slot = SlotOf(number);
  if (entries_[slot].file) throw RunError(kFileAlreadyOpen);
  return slot;
}

OpenFileTable::Entry OpenFileTable::Take(int number) {
  if (number < 0 || number >= kFileNumbers) return Entry{};
  const auto slot = static_cast<std::size_t>(number);
  Entry& held = entries_[slot];
  Entry taken = std::move(held);
  // Left as a new Entry: the moves took the file, the rest is cleared.
  held.volume = nullptr;
  held.created_in.clear();
  held.written_directory.clear();
  held.written_name.clear();
  open_ &= ~(std::uint32_t{1} << slot);
  return taken;
}

bool OpenFileTable::Holding(const Volume* volume, const EntryStat& info) const {
  for (std::uint32_t open = open_; open != 0; open &= open - 1) {
    const Entry& entry = entries_[static_cast<std::size_t>(std::countr_zero(open))];
    if (entry.volume == volume && entry.file->inode() == info.inode &&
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
