#pragma once

namespace dorozov {

// Fixed file numbers of the run.
inline constexpr int kConfigFileNumber = 1;
inline constexpr int kMasterScriptFileNumber = 1;
inline constexpr int kIndexFileNumber = 2;
inline constexpr int kAreaScriptReadNumber = 2;
inline constexpr int kNewIndexFileNumber = 3;
inline constexpr int kEntryFileNumber = 4;
inline constexpr int kFirstRenameScriptNumber = 5;  // areas 0, 1, 2: 5, 6, 7

}  // namespace dorozov
