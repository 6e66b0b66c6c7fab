#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorozov {

// A map from names to values for a directory's thousands of names, looked
// up at random: the entries lie side by side in one array, found through a
// small table of their hashes (open addressing, probed in order), so that a
// look-up touches the table and one entry instead of a chain of nodes.
// Erasing moves the last entry into the gap; pointers to values last until
// the next change of the table.
template <typename Value>
class NameTable {
 public:
  Value* Find(std::string_view name) {
    const std::size_t at = SlotOf(name, Hash(name));
    return at == kNone ? nullptr : &entries_[slots_[at].entry].second;
  }
  const Value* Find(std::string_view name) const {
    return const_cast<NameTable*>(this)->Find(name);
  }

  void Assign(std::string_view name, const Value& value) {
    const std::uint32_t hash = Hash(name);
    if (const std::size_t at = SlotOf(name, hash); at != kNone) {
      entries_[slots_[at].entry].second = value;
      return;
    }
    if ((used_ + 1) * 4 > slots_.size() * 3)
      Rebuild(std::max<std::size_t>(16, entries_.size() * 2));
    entries_.emplace_back(std::string(name), value);
    Place(hash, static_cast<std::uint32_t>(entries_.size() - 1));
  }

  void Erase(std::string_view name) {
    const std::size_t at = SlotOf(name, Hash(name));
    if (at == kNone) return;
    const std::uint32_t gap = slots_[at].entry;
    slots_[at].entry = kGone;
    const std::uint32_t last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (gap != last) {
      // The last entry moves into the gap; its slot follows it.
      const std::size_t moved = SlotOf(entries_[last].first, Hash(entries_[last].first));
      slots_[moved].entry = gap;
      entries_[gap] = std::move(entries_[last]);
    }
    entries_.pop_back();
  }

  void Clear() {
    entries_.clear();
    slots_.clear();
    used_ = 0;
  }

  std::size_t size() const { return entries_.size(); }

  // Calls `visit(name, value)` for every entry, in no set order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const auto& [name, value] : entries_) visit(std::string_view(name), value);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kGone = 0xFFFFFFFEu;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = kEmpty;  // index into entries_, or kEmpty, kGone
  };

  static std::uint32_t Hash(std::string_view name) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  }

  std::size_t SlotOf(std::string_view name, std::uint32_t hash) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.entry == kEmpty) return kNone;
      if (slot.entry != kGone && slot.hash == hash && entries_[slot.entry].first == name) return at;
    }
  }

  void Place(std::uint32_t hash, std::uint32_t entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].entry != kEmpty && slots_[at].entry != kGone) at = (at + 1) & mask;
    if (slots_[at].entry == kEmpty) ++used_;
    slots_[at] = Slot{hash, entry};
  }

  // A table of at least `wanted` slots (a power of two) with no gone slots.
  void Rebuild(std::size_t wanted) {
    std::size_t size = 16;
    while (size < wanted) size *= 2;
    slots_.assign(size, Slot{});
    used_ = 0;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) Place(Hash(entries_[i].first), i);
  }

  std::vector<std::pair<std::string, Value>> entries_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;  // slots not empty: entries and gone ones
};

}  // namespace dorozov
