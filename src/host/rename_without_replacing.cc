#include "host/rename_without_replacing.h"

#include <cerrno>

namespace dorozov {

int RenameWithoutReplacing(Env& env, RenameMethod& method, Env::Dir from_dir, std::string_view from,
                           Env::Dir to_dir, std::string_view to) {
  if (method == RenameMethod::kNoReplaceFlag) {
    const int error = env.RenameNoReplace(from_dir, from, to_dir, to);
    if (error == 0) return 0;
    if (error == ENOENT) return kSourceMoved;
    if (error != EINVAL && error != ENOSYS) return error;
    method = RenameMethod::kLink;
  }
  if (method == RenameMethod::kLink) {
    // A new link fails when the target exists, so nothing is replaced.
    const int error = env.Link(from_dir, from, to_dir, to);
    if (error == 0) {
      if (const int removal = env.Unlink(from_dir, from); removal != 0) {
        env.Unlink(to_dir, to);
        return removal;
      }
      return 0;
    }
    if (error == ENOENT) return kSourceMoved;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != EMLINK) return error;
    method = RenameMethod::kLookThenRename;
  }
  // FAT and network file systems take neither: the target is looked at
  // first, and the plain rename follows under the run lock, so only a
  // program outside the lock could slip a file in between.
  EntryStat info;
  const int look = env.Stat(to_dir, to, Env::kNoFollowLink, info);
  if (look == 0) return EEXIST;
  if (look != ENOENT) return look;
  const int error = env.Rename(from_dir, from, to_dir, to);
  if (error == ENOENT) return kSourceMoved;
  return error;
}

}  // namespace dorozov
