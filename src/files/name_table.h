#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/name_hash.h"
#include "base/same_bytes.h"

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
    const std::size_t at = SlotOf(name, NameHash(name));
    return at == kNone ? nullptr : &entries_[slots_[at].entry].value;
  }
  const Value* Find(std::string_view name) const {
    return const_cast<NameTable*>(this)->Find(name);
  }

  void Assign(std::string_view name, const Value& value) {
    if ((used_ + 1) * 2 > slots_.size()) Rebuild(std::max<std::size_t>(16, entries_.size() * 4));
    const std::uint32_t hash = NameHash(name);
    // One pass finds the name, or else the first slot it may take.
    const std::size_t mask = slots_.size() - 1;
    std::size_t free = kNone;
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.entry == kEmpty) break;
      if (slot.entry == kGone) {
        if (free == kNone) free = at;
      } else if (slot.hash == hash && SameBytes(entries_[slot.entry].name, name)) {
        entries_[slot.entry].value = value;
        return;
      }
    }
    if (free == kNone) {
      free = at;
      ++used_;
    }
    slots_[free] = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
    entries_.emplace_back(name, hash, value);
  }

  void Erase(std::string_view name) { Take(name); }

  // Erases `name`, giving what it held; nullopt when it held nothing.
  std::optional<Value> Take(std::string_view name) {
    const std::size_t at = SlotOf(name, NameHash(name));
    if (at == kNone) return std::nullopt;
    const std::uint32_t gap = slots_[at].entry;
    std::optional<Value> taken(std::move(entries_[gap].value));
    slots_[at].entry = kGone;
    const std::uint32_t last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (gap != last) {
      // The last entry moves into the gap; its slot, found by its place
      // among the entries, follows it.
      const std::size_t mask = slots_.size() - 1;
      std::size_t moved = entries_[last].hash & mask;
      while (slots_[moved].entry != last) moved = (moved + 1) & mask;
      slots_[moved].entry = gap;
      entries_[gap] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return taken;
  }

  // Empties the table; its slots are kept, so that as many names as it held
  // go in again without growing it.
  void Clear() {
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
  }

  std::size_t size() const { return entries_.size(); }

  // Calls `visit(name, value)` for every entry, in no set order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Named& entry : entries_) visit(std::string_view(entry.name), entry.value);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kGone = 0xFFFFFFFEu;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = kEmpty;  // index into entries_, or kEmpty, kGone
  };
  struct Named {
    Named(std::string_view spelled, std::uint32_t hashed, const Value& held)
        : name(spelled), hash(hashed), value(held) {}
    std::string name;
    std::uint32_t hash;  // NameHash(name), kept for moves and growth
    Value value;
  };

  std::size_t SlotOf(std::string_view name, std::uint32_t hash) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.entry == kEmpty) return kNone;
      if (slot.entry != kGone && slot.hash == hash && SameBytes(entries_[slot.entry].name, name))
        return at;
    }
  }

  // A table of at least `wanted` slots (a power of two) with no gone slots.
  void Rebuild(std::size_t wanted) {
    std::size_t size = 16;
    while (size < wanted) size *= 2;
    slots_.assign(size, Slot{});
    used_ = entries_.size();
    const std::size_t mask = size - 1;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      std::size_t at = entries_[i].hash & mask;
      while (slots_[at].entry != kEmpty) at = (at + 1) & mask;
      slots_[at] = Slot{entries_[i].hash, i};
    }
  }

  std::vector<Named> entries_;
  std::vector<Slot> slots_;
  // Slots not empty: entries and gone ones. At most half the slots, so that
  // a look-up for a name not held ends in a probe or two.
  std::size_t used_ = 0;
};

}  // namespace dorozov
