#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "console/host_console.h"

namespace dorozov::fuzz {

// One console for the process, its output thrown away.
inline HostConsole& QuietConsole() {
  static const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  static const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  static HostConsole console(input, output);
  return console;
}

}  // namespace dorozov::fuzz
