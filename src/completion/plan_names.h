#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "base/word_load.h"

namespace dorozov {

// A value for each of up to `most` names of a plan, found by name: views of
// the plan's own names, which outlive the table, in slots sized once for
// them all (open addressing, probed in order, at most half of them taken),
// so that putting a name in allocates nothing and finding one reads a slot
// or two. Nothing is erased.
template <typename Value>
class PlanNameTable {
 public:
  explicit PlanNameTable(std::size_t most)
      : most_(most), slots_(std::bit_ceil(std::max<std::size_t>(16, most * 2))) {}

  Value* Find(std::string_view name) {
    Slot& slot = SlotFor(name, HashOf(name));
    return slot.used ? &slot.value : nullptr;
  }

  // The value `name` holds, and false; or `value` put in for it, and true.
  // Raises std::length_error past the `most` names the table was made for.
  std::pair<Value*, bool> TryEmplace(std::string_view name, const Value& value) {
    const std::uint64_t hash = HashOf(name);
    Slot& slot = SlotFor(name, hash);
    if (slot.used) return {&slot.value, false};
    if (size_ == most_) throw std::length_error("more names than the plan table was made for");
    slot = Slot{name, hash, true, value};
    ++size_;
    return {&slot.value, true};
  }

 private:
  struct Slot {
    std::string_view name;
    std::uint64_t hash = 0;
    bool used = false;
    Value value{};
  };

  // A plan's names are a few bytes long: they are taken a word at a time,
  // the last word as far as the name goes, and every bit of each word is
  // spread by a multiply whose high bits are folded back in.
  static std::uint64_t HashOf(std::string_view name) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;
    std::uint64_t hash = name.size() * kOdd;
    std::size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
      hash = (hash ^ LoadWord(name.data() + at)) * kOdd;
      hash ^= hash >> 32;
    }
    if (at < name.size()) hash ^= LoadWord(name.data() + at, name.size() - at);
    hash *= kOdd;
    return hash ^ (hash >> 32);
  }

  // The slot that holds `name`, or the free one where it would go.
  Slot& SlotFor(std::string_view name, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used || (slot.hash == hash && slot.name == name)) return slot;
    }
  }

  std::size_t most_;
  std::size_t size_ = 0;
  std::vector<Slot> slots_;
};

}  // namespace dorozov
