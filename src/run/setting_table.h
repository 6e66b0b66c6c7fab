#pragma once

#include <array>

#include "base/text.h"

namespace dorozov {

// The ten values of CONFIG.DAT in slots 1 to 10; slot 0 stays empty.
class SettingTable {
 public:
  static constexpr int kSystemDir = 4;
  static constexpr int kFirstAreaDir = 5;  // area code 0; areas 1 and 2 follow

  // The text of slot `n`; raises 9 for a slot outside 0 to 10.
  const Text& Slot(int n) const;
  void Store(int n, Text value);

  const Text& SystemDir() const { return Slot(kSystemDir); }
  const Text& AreaDir(int area) const { return Slot(kFirstAreaDir + area); }

 private:
  std::array<Text, 11> slots_;
};

}  // namespace dorozov
