/*
 * Walks a directory tree into a map keyed by relative path, then compares two such maths taken at
 * different times. Differences list gone and changed names in path order, then new ones.
 */
#include "check/tree_state.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace dorozov::testing {

namespace {

// The cast comes first so that the product is taken in 64 bits: 1 s and 5 ns give 1000000005.
std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

TreeState ReadTreeState(const std::string& root) {
  namespace fs = std::filesystem;
  TreeState tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    struct stat info;
    // A name that lstat fails on, such as one deleted since the walk met it, is left out.
    if (::lstat(path.c_str(), &info) != 0) continue;
    NameState state;
    state.mode = info.st_mode;
    state.size = static_cast<std::uint64_t>(info.st_size);
    state.modified_ns = Nanoseconds(info.st_mtim);
    state.changed_ns = Nanoseconds(info.st_ctim);
    // Opening a pipe could block waiting for a writer, so other types keep empty bytes.
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      state.bytes.assign(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(info.st_mode)) {
      state.bytes = fs::read_symlink(entry.path()).string();
    }
    tree[fs::relative(entry.path(), root).string()] = state;
  }
  return tree;
}

std::string TreeStateDifferences(const TreeState& before, const TreeState& after) {
  std::string differences;
  for (const auto& [path, state] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      differences += path + ": gone\n";
    } else if (!(found->second == state)) {
      differences += path + ": changed\n";
    }
  }
  for (const auto& [path, state] : after) {
    if (before.count(path) == 0) differences += path + ": new\n";
  }
  return differences;
}

}  // namespace dorozov::testing
