/*
 * Reads and stores share one range rule over eleven slots.
 */
#include "run/setting_table.h"

#include "base/run_error.h"

namespace dorozov {

const Text& SettingTable::Slot(int n) const {
  // Checked while still signed: cast first, -1 would become a huge index.
  if (n < 0 || n >= static_cast<int>(slots_.size())) throw RunError(kSubscriptOutOfRange);
  return slots_[static_cast<std::size_t>(n)];
}

void SettingTable::Store(int n, Text value) {
  if (n < 0 || n >= static_cast<int>(slots_.size())) throw RunError(kSubscriptOutOfRange);
  slots_[static_cast<std::size_t>(n)] = std::move(value);
}

}  // namespace dorozov
