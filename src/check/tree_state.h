#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace dorozov::testing {

// What a test compares of one name in a tree: its type and mode, size,
// modification and change times, and its bytes (a link's target).
struct NameState {
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::string bytes;
  bool operator==(const NameState&) const = default;
};

// Every name below `root` (directories, files, links, pipes), by relative
// path, looked at without following links or opening anything but
// ordinary files for reading.
using TreeState = std::map<std::string, NameState>;
TreeState ReadTreeState(const std::string& root);

// The names whose state differs, is missing or is extra, one a line; empty
// when the two are the same.
std::string TreeStateDifferences(const TreeState& before, const TreeState& after);

}  // namespace dorozov::testing
