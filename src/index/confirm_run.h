#pragma once

#include <cstdint>

#include "base/text.h"

namespace dorozov {

struct RunState;

// An index of this many bytes or more is worth sorting.
inline constexpr std::uint64_t kMinimumIndexLength = 513;

// The four figures shown before the work starts.
struct IndexSummary {
  float record_count = 0;
  float first_number = 0;
  float last_number = 0;
  float estimated_seconds = 0;
};

// The figures line: the labels and the four figures in printed form.
Text SummaryLine(const IndexSummary& summary);

// Opens the index and asks the user to confirm. Returns false for the quiet
// end (index of 512 bytes or less, or an answer other than Y or y); true when
// the work goes ahead, with the summary shown, the screen in blinking white
// and "ソート中です" the last line shown.
bool ConfirmRun(RunState& run);

}  // namespace dorozov
