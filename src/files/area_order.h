#pragma once

namespace dorozov {

// How the areas of a script (each a drive line, a CD line and the lines that
// act in that directory) are carried out.
enum class AreaOrder {
  kInOrder,     // one after another, through the run's own services
  kSideBySide,  // each in a thread of its own, on services of its own
  // One line of each area in turn, in one thread, each on services of its
  // own: the order a stop may find side by side areas in, made repeatable.
  kInterleaved,
};

}  // namespace dorozov
