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

// How many of the areas AREA0, AREA1 and AREA2 hold data files (*.KPX) as
// in neither `before` nor `after`: areas a stop found midway.
int AreasMidway(const std::map<std::string, std::string>& now,
                const std::map<std::string, std::string>& before,
                const std::map<std::string, std::string>& after);

}  // namespace dorozov::testing
