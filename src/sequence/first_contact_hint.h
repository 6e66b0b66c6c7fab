#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "files/host_file_services.h"

namespace dorozov {

// The line for standard error after a fatal end that a first run typically
// meets: a missing CONFIG.DAT (53), a missing directory (76), a drive whose
// setting names no directory (68), or a CONFIG.DAT with LF line ends, which
// reads as one line and ends the run at 62. It says what was looked for, the
// host path tried, and what to do. None for any other error, or for a 53,
// 76 or 68 that names no path. The line is in the encoding of the user's
// locale (Shift-JIS or UTF-8) throughout. What the host has is asked of
// `files`, so that the hint looks where the run looked. `environment` holds
// "NAME=value" strings.
std::optional<std::string> FirstContactHint(const RunError& error, HostFileServices& files,
                                            const std::vector<std::string>& environment);

}  // namespace dorozov
