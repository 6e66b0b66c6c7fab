#include "host/file_system_traits.h"

#include <sys/utsname.h>

#include <cstdio>

namespace dorozov {

namespace {

// One row per file system of the host's own kind; any other (FAT, FUSE,
// network shares) keeps no inode numbers through a remount, may leave a
// directory's times as they were after a change, and may answer from the
// kernel's memory for a name it no longer holds.
struct KindRow {
  long type;  // the statfs magic number
  // Dates every change of a directory apart on a kernel that does
  // (KernelDatesChangesApart). Not tmpfs: it dates a removal or a new link
  // with the file's time, which can leave the directory's times as they were.
  bool dates_changes_apart;
};

constexpr KindRow kHostKinds[] = {
    {0xEF53, true},       // ext2-4
    {0x58465342, true},   // xfs
    {0x9123683E, true},   // btrfs
    {0x01021994, false},  // tmpfs
    {0xF2F52010, false},  // f2fs
    {0x2FC12FC1, false},  // zfs
    {0x52654973, false},  // reiserfs
};

}  // namespace

bool KernelDatesChangesApart() {
  static const bool apart = [] {
    struct utsname name;
    if (::uname(&name) != 0) return false;
    int major = 0;
    int minor = 0;
    if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 6 || (major == 6 && minor >= 13);
  }();
  return apart;
}

FileSystemTraits HostFileSystemTraits(long type, bool known) {
  FileSystemTraits traits;
  traits.stats_forced = true;
  if (!known) return traits;
  for (const KindRow& row : kHostKinds) {
    if (row.type != type) continue;
    traits.host_kind = true;
    traits.inodes_kept = true;
    traits.stats_forced = false;
    traits.exact_directory_times = row.dates_changes_apart && KernelDatesChangesApart();
    break;
  }
  return traits;
}

}  // namespace dorozov
