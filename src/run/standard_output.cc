/*
 * Writes straight to the descriptor, without stdio buffering, and turns a failed write into a
 * message and an exit status.
 */
#include "run/standard_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dorozov {

int WriteStandardOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A full non-blocking descriptor is waited on without a time limit, then the write is tried
      // again.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd ready {
          STDOUT_FILENO, POLLOUT, 0
        };
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    // A write may take only part of the text; the rest goes round again.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int EndAfterOutput(int exit_code, int error) {
  if (error == 0) return exit_code;
  std::fprintf(stderr, "dorozov: cannot write standard output: %s\n", std::strerror(error));
  return exit_code == 0 ? kOutputLostExitCode : exit_code;
}

}  // namespace dorozov
