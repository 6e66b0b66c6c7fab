#pragma once

namespace dorozov {

struct RunState;

// Refuses directory settings that a run cannot use safely: SystemDir and
// every AreaDir must be full paths, a drive letter, a colon and a
// backslash, since the scripts move between them with drive and CD lines.
// 91 names the first setting that is not.
void CheckDirectorySettings(RunState& run);

// Refuses a pass that could destroy data, before any file is created: the
// directory settings as CheckDirectorySettings wants them, the index
// must be open for reading and writing (it is deleted later), and from
// record 2 on the old entry numbers must be positive whole numbers that
// ascend strictly. Each refusal is a RunError that names the setting or the
// record.
void CheckStorePreconditions(RunState& run);

}  // namespace dorozov
