#pragma once

#include "host/env.h"

namespace dorozov {

// The traits of a host file system from its statfs type (`known` false when
// statfs failed): the one table of what each kind of file system keeps.
FileSystemTraits HostFileSystemTraits(long type, bool known);

// True when the running kernel dates every change of a directory on ext4,
// xfs and btrfs apart from the last look at it (Linux 6.13 and later).
bool KernelDatesChangesApart();

}  // namespace dorozov
