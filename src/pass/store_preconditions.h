#pragma once

namespace dorozov {

struct RunState;

// Refuses a pass that could destroy data, before any file is created: every
// directory setting must begin with a drive letter and a colon, the index
// must be open for reading and writing (it is deleted later), and from
// record 2 on the old entry numbers must be positive whole numbers that
// ascend strictly. Each refusal is a RunError that names the setting or the
// record.
void CheckStorePreconditions(RunState& run);

}  // namespace dorozov
