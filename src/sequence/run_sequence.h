#pragma once

#include <functional>

namespace dorozov {

struct RunState;

// The banner's second row: 20 spaces and the authorship notice.
inline constexpr char kBannerRow2[] = "                    (C) 2026 the dorozov team";

// How the top-level sequence ended when it raised nothing.
enum class SequenceEnd {
  kNormal,  // the store was compacted, or an unfinished completion finished
  kQuiet,   // an index of 512 bytes or less, or an answer other than Y
};

// What a caller adds to the top-level sequence; a real run adds nothing.
struct SequenceHooks {
  // Runs once no unfinished completion is left, before the index is opened
  // for the question; may raise as a step does.
  std::function<void(RunState&)> before_index;
};

// The steps of the top-level sequence after the start of the program: the
// banner, CONFIG.DAT, an unfinished completion, the question, the pass and
// the completion. Raises RunError and BreakEnd; ends nothing.
SequenceEnd RunSequence(RunState& run, const SequenceHooks& hooks = {});

}  // namespace dorozov
