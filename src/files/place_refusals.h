#pragma once

#include <optional>
#include <string>

#include "base/run_error.h"
#include "base/text.h"
#include "host/env.h"

namespace dorozov {

// The refusal of a record file whose host name `host_name` is a symbolic
// link; the message names the file as DOS does.
RunError SymbolicLinkRefusal(const std::string& host_name, const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE());

// Why a place that is to take a new file of the run's own may not, from a
// stat of what stands there, links not followed (`info`); nullopt for an
// ordinary file that is the only name of its data. The message names the
// file as the program named it.
std::optional<RunError> NewFilePlaceRefusal(const Text& path, const EntryStat& info,
                                            const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE());

// The refusal of a file opened for reading or records that is a named pipe or
// a device, naming it; nullopt for anything else.
std::optional<RunError> SpecialFileRefusal(const Text& path, const EntryStat& info,
                                           const char* file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE());

}  // namespace dorozov
