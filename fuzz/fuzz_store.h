#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "console/host_console.h"

namespace dorozov::fuzz {

// A scratch directory for the whole fuzzing process.
inline const std::string& ScratchDirectory() {
  static const std::string path = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/dorozov-fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return path;
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// One console for the process, its output thrown away.
inline HostConsole& QuietConsole() {
  static const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  static const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  static HostConsole console(input, output);
  return console;
}

}  // namespace dorozov::fuzz
