/*
 * Compares snapshots of file trees, held as maps from path to file bytes, and works on copies so
 * that its arguments stay unchanged. Missing and differing files are reported in the order of the
 * expected paths, with the extra ones after them.
 */
#include "testing/tree_differences.h"

#include <cctype>
#include <vector>

namespace dorozov::testing {

std::string TreeDifferences(const std::map<std::string, std::string>& expected,
                            const std::map<std::string, std::string>& got, int limit) {
  std::vector<std::string> lines;
  for (const auto& [path, bytes] : expected) {
    auto found = got.find(path);
    if (found == got.end())
      lines.push_back("missing: " + path);
    else if (found->second != bytes)
      lines.push_back("differs: " + path + " (" + std::to_string(found->second.size()) +
                      " bytes, expected " + std::to_string(bytes.size()) + ")");
  }
  for (const auto& [path, bytes] : got) {
    if (!expected.contains(path)) lines.push_back("extra: " + path);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<int>(i) == limit) {
      text += "... and " + std::to_string(lines.size() - i) + " more\n";
      break;
    }
    text += lines[i] + "\n";
  }
  return text;
}

std::map<std::string, std::string> UpperCasePaths(const std::map<std::string, std::string>& tree) {
  std::map<std::string, std::string> upper;
  for (const auto& [path, bytes] : tree) {
    std::string name = path;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Paths that differ only in case become one entry, and the last in map order gives the bytes:
    // "a" sorts after "A", so its bytes stay.
    upper[name] = bytes;
  }
  return upper;
}

int AreasMidway(const std::map<std::string, std::string>& now,
                const std::map<std::string, std::string>& before,
                const std::map<std::string, std::string>& after) {
  int midway = 0;
  for (const char* area : {"AREA0/", "AREA1/", "AREA2/"}) {
    auto of_area = [area](const std::map<std::string, std::string>& tree) {
      std::map<std::string, std::string> files;
      for (const auto& [path, bytes] : tree) {
        if (path.starts_with(area) && path.ends_with(".KPX")) files.emplace(path, bytes);
      }
      return files;
    };
    const std::map<std::string, std::string> files = of_area(now);
    // Paths and bytes must both match one snapshot as a whole; an area with some files from each
    // counts.
    if (files != of_area(before) && files != of_area(after)) ++midway;
  }
  return midway;
}

}  // namespace dorozov::testing
