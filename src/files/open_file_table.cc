/*
 * Keeps the open files in a fixed array indexed by file number, with the bit mask `open_`
 * mirroring which slots hold a file. Put and Take change an entry and then call NoteWhetherOpen,
 * and Holding relies on that mask to visit open slots only. A separate set remembers scratch paths
 * by volume until TakeScratch removes them.
 */
#include "files/open_file_table.h"

#include <bit>
#include <utility>

#include "base/run_error.h"
#include "files/host_names.h"

namespace dorozov {

std::size_t OpenFileTable::SlotOf(int number) {
  if (number < 0 || number >= kFileNumbers)
    throw RunError(kInternalError, "File number out of range");
  return static_cast<std::size_t>(number);
}

void OpenFileTable::RaiseNotOpen(int number) {
  // Raises first when the number is out of range, so the error below is left for a valid number
  // with no file.
  SlotOf(number);
  throw RunError(kInternalError, "File number not open");
}

std::size_t OpenFileTable::Free(int number) {
  const std::size_t slot = SlotOf(number);
  if (entries_[slot].file) throw RunError(kFileAlreadyOpen);
  return slot;
}

OpenFileTable::Entry OpenFileTable::Take(int number) {
  Entry taken;
  // Unlike Free, an invalid number raises nothing here and gives an empty entry.
  if (number < 0 || number >= kFileNumbers) return taken;
  const auto slot = static_cast<std::size_t>(number);
  MoveInto(entries_[slot], taken);
  NoteWhetherOpen(slot);
  return taken;
}

void OpenFileTable::Put(std::size_t slot, Entry entry) {
  MoveInto(entry, entries_[slot]);
  NoteWhetherOpen(slot);
}

void OpenFileTable::Put(std::size_t slot, Volume* volume, std::unique_ptr<OpenFile> file) {
  Entry& entry = entries_[slot];
  entry.file = std::move(file);
  entry.volume = volume;
  entry.created_in.clear();
  entry.written_directory.clear();
  entry.written_name.clear();
  NoteWhetherOpen(slot);
}

void OpenFileTable::NoteWhetherOpen(std::size_t slot) {
  // Slot 5 has bit 0x20; slots stay below 32, so the shift fits the mask.
  const std::uint32_t bit = std::uint32_t{1} << slot;
  open_ = entries_[slot].file ? open_ | bit : open_ & ~bit;
}

namespace {

bool HasPaths(const OpenFileTable::Entry& entry) {
  return !entry.created_in.empty() || !entry.written_directory.empty() ||
         !entry.written_name.empty();
}

// `to` gets what `from` held and `from` is left empty.
void MoveText(std::string& from, std::string& to) {
  // Swapping hands over the text without copying it; what `to` held before is then cleared out of
  // `from`.
  to.swap(from);
  from.clear();
}

}  // namespace

void OpenFileTable::MoveInto(Entry& from, Entry& to) {
  to.file = std::move(from.file);
  to.volume = std::exchange(from.volume, nullptr);
  // The entry of a file opened for input has no paths: nothing to move.
  if (!HasPaths(from) && !HasPaths(to)) return;
  MoveText(from.created_in, to.created_in);
  MoveText(from.written_directory, to.written_directory);
  MoveText(from.written_name, to.written_name);
}

bool OpenFileTable::Holding(const Volume* volume, const EntryStat& info) const {
  // Each round clears the lowest set bit: a mask of 0b10000001 visits slot 0, then slot 7.
  for (std::uint32_t open = open_; open != 0; open &= open - 1) {
    const Entry& entry = entries_[static_cast<std::size_t>(std::countr_zero(open))];
    if (entry.volume == volume && entry.file->inode() == info.inode &&
        entry.file->device() == info.device)
      return true;
  }
  return false;
}

void OpenFileTable::NoteScratch(const Volume* volume, const std::string& path) {
  // The path must be spelled as JoinHostPath builds it, or TakeScratch will not find it.
  scratch_.emplace(volume, path);
}

bool OpenFileTable::TakeScratch(const Volume* volume, const std::string& directory,
                                std::string_view name) {
  if (scratch_.empty()) return false;
  // The erase count is 1 at most, so a second call for the same name gives false unless it was
  // noted again.
  return scratch_.erase({volume, JoinHostPath(directory, name)}) != 0;
}

}  // namespace dorozov
