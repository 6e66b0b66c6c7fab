/*
 * Gives a test its own host directory and small helpers to write, read and look up files by path.
 * ReadHostFile returns an empty string for a file it cannot open.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace dorozov {

// A fresh host directory for one test, removed with everything in it after.
class TestTempDir {
 public:
  TestTempDir() {
    std::string pattern = testing::TempDir() + "dorozov_files_XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real path.
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TestTempDir() {
    std::error_code ignored;
    // A test may have taken rights away from the directory, and remove_all needs them to empty it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TestTempDir(const TestTempDir&) = delete;
  TestTempDir& operator=(const TestTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool HostExists(const std::string& path) {
  struct stat info;
  // lstat does not follow symbolic links, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace dorozov
