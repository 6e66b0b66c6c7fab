#pragma once

#include <map>
#include <string>

namespace dorozov::testing {

// The files of two snapshots that differ, are missing or are extra, named
// one a line (at most `limit` of them, then how many more); empty when the
// snapshots are equal byte for byte.
std::string TreeDifferences(const std::map<std::string, std::string>& expected,
                            const std::map<std::string, std::string>& got, int limit = 8);

// The snapshot with every path upper-cased, as a volume that keeps only
// upper-case short names gives it back.
std::map<std::string, std::string> UpperCasePaths(const std::map<std::string, std::string>& tree);

}  // namespace dorozov::testing
