#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "files/open_file.h"
#include "host/env.h"

namespace dorozov {

class Volume;

// The files open under the fixed file numbers, one entry a number.
class OpenFileTable {
 public:
  static constexpr int kFileNumbers = 32;

  // One open file and what its closing needs.
  struct Entry {
    std::unique_ptr<OpenFile> file;
    Volume* volume = nullptr;  // where it lies
    // The directory of a file this layer created, synced when it is closed.
    std::string created_in;
    // Where a file open for writing lies: directory and name.
    std::string written_directory;
    std::string written_name;
  };

  // Raises an internal error for a number out of range.
  static std::size_t SlotOf(int number);
  // The file open under `number`; an internal error when it is not open.
  // Asked for at every read and write, so it is inline.
  OpenFile& Open(int number) {
    if (IsOpen(number)) return *entries_[static_cast<std::size_t>(number)].file;
    RaiseNotOpen(number);
  }
  // The slot of file `number` after checking it is free (55 when not).
  std::size_t Free(int number);
  bool IsOpen(int number) const {
    return number >= 0 && number < kFileNumbers && entries_[static_cast<std::size_t>(number)].file;
  }
  // Puts `entry` under `slot`.
  void Put(std::size_t slot, Entry entry);
  // Puts `file`, of `volume`, under the free `slot`, with nothing for its
  // closing to do but close it: a file opened for input.
  void Put(std::size_t slot, Volume* volume, std::unique_ptr<OpenFile> file);
  // Takes the entry of `number` out of the table (empty when not open).
  Entry Take(int number);

  // True when an open file of `volume` is the one `info` describes.
  bool Holding(const Volume* volume, const EntryStat& info) const;

  // The paths of files opened for scratch output: their names are never
  // synced, nor is their removal.
  void NoteScratch(const Volume* volume, const std::string& path);
  // True, and forgets it, when `name` in `directory` was opened for scratch
  // output.
  bool TakeScratch(const Volume* volume, const std::string& directory, std::string_view name);

 private:
  // Moves all of `from` to `to`, leaving `from` as a new Entry.
  static void MoveInto(Entry& from, Entry& to);
  // An internal error: `number` is out of range or not open.
  [[noreturn]] static void RaiseNotOpen(int number);
  // Sets the bit of `slot` in `open_` as its entry has a file or not.
  void NoteWhetherOpen(std::size_t slot);

  // An entry's file is set and taken only by Put and Take, which keep a bit
  // a slot in `open_` for the slots whose file is set.
  std::array<Entry, kFileNumbers> entries_;
  std::uint32_t open_ = 0;
  static_assert(kFileNumbers <= 32, "a bit a file number");
  std::set<std::pair<const Volume*, std::string>> scratch_;
};

}  // namespace dorozov
