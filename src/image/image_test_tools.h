#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// What the image tests share: the outside tools that build and check FAT
// images, found where Debian installs them, and whole files as bytes.
namespace dorozov::image::testing {

// The path of `tool` in the system directories, or "" where it is missing.
inline std::string FindTool(const std::string& tool) {
  for (const char* directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = directory + tool;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Skips the test unless every tool is there, naming the missing one.
#define DOROZOV_NEED_TOOLS(...)                                                           \
  for (const char* tool_ : {__VA_ARGS__}) {                                               \
    if (::dorozov::image::testing::FindTool(tool_).empty()) {                             \
      GTEST_SKIP() << tool_ << " is not installed (scripts/install-deps.sh installs it)"; \
    }                                                                                     \
  }

// Runs `command` through the shell; its exit status, and in `output`
// what it printed on both streams.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  std::FILE* pipe = ::popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole file, read in one piece; empty where it cannot be read.
inline std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace dorozov::image::testing
