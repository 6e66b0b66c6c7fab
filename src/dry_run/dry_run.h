#pragma once

#include <string>
#include <vector>

namespace dorozov {

// Exit codes of a dry run.
inline constexpr int kDryRunReported = 0;
inline constexpr int kDryRunRefused = 255;
inline constexpr int kDryRunStopped = 130;

// Runs the top-level sequence of a run on substituted seams: the files it
// writes are kept in a scratch directory of its own, its deletes and
// renames in an overlay of names, every question is answered Y, and the
// master script is recorded instead of run; then prints the report of
// DryRunReport (or DryRunRefusal, DryRunStopped) on standard output.
// Changes nothing in the store, holds the store's lock only while it reads
// the index, and removes the scratch directory before it returns. A
// refusal of a first run (missing CONFIG.DAT, directory or drive) adds a
// hint on standard error. `environment` holds "NAME=value" strings.
int RunDryRun(const std::vector<std::string>& environment);

}  // namespace dorozov
