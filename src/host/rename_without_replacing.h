#pragma once

#include <string_view>

#include "host/env.h"

namespace dorozov {

// What RenameWithoutReplacing answers when the source name holds nothing
// (any more): another program may have moved the file meanwhile.
inline constexpr int kSourceMoved = -1;

// Renames `from` in `from_dir` to `to` in `to_dir` without ever replacing a
// file, by `method` or, where the file system refuses it, the next one,
// which `method` is set to for the calls that follow: the no-replace flag;
// a new link and the removal of the old name (taken back when the removal
// fails); a look at the target and a plain rename. Returns 0, kSourceMoved,
// EEXIST when the target holds anything, or the error of the call that
// failed; on failure both names are as they were.
int RenameWithoutReplacing(Env& env, RenameMethod& method, Env::Dir from_dir, std::string_view from,
                           Env::Dir to_dir, std::string_view to);

}  // namespace dorozov
