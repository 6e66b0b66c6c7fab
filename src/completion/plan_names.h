#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "base/name_hash.h"
#include "base/same_bytes.h"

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
    Slot& slot = SlotFor(name, NameHash(name));
    return slot.used ? &slot.value : nullptr;
  }

  // The value `name` holds, and false; or `value` put in for it, and true.
  // Raises std::length_error past the `most` names the table was made for.
  std::pair<Value*, bool> TryEmplace(std::string_view name, const Value& value) {
    const std::uint32_t hash = NameHash(name);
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
    std::uint32_t hash = 0;
    bool used = false;
    Value value{};
  };

  // The slot that holds `name`, or the free one where it would go.
  Slot& SlotFor(std::string_view name, std::uint32_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used || (slot.hash == hash && SameBytes(slot.name, name))) return slot;
    }
  }

  std::size_t most_;
  std::size_t size_ = 0;
  std::vector<Slot> slots_;
};

}  // namespace dorozov
