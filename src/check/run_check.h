#pragma once

#include <string>
#include <vector>

namespace dorozov {

// Checks the store that CONFIG.DAT in the current directory names without
// changing anything in it (see CheckStore), prints one line a finding and
// the totals line on standard output, and returns the exit status: the OR
// of 1 (warnings), 4 (errors) and 8 (the check could not finish), 0 for a
// clean store. Notes are printed only when `verbose`. Holds the store's
// lock while it reads. `environment` holds "NAME=value" strings.
int RunCheck(const std::vector<std::string>& environment, bool verbose);

}  // namespace dorozov
