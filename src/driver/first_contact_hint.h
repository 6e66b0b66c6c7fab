#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/run_error.h"
#include "platform/file_services.h"

namespace dorozov {

// The line for standard error after a fatal end that a first run typically
// meets: a missing CONFIG.DAT (53), a missing directory (76) or a drive
// whose setting names no directory (68). It says what was looked for, the
// host path tried, and points to --help. None for any other error, or for
// one that names no path. `environment` holds "NAME=value" strings.
std::optional<std::string> FirstContactHint(const RunError& error, FileServices& files,
                                            const std::vector<std::string>& environment);

}  // namespace dorozov
