#pragma once

#include "check/check_findings.h"

namespace dorozov {

struct RunState;
class HostFileServices;

// Checks the store that CONFIG.DAT names, as a sort would meet it, and adds
// what it finds to `findings`: the directory settings, the store's lock
// (taken as a run takes it, and held), a journal or the traces of a sort
// left unfinished, every record of the index, every area directory, and
// the places where a run writes its own files. `run`'s file services must
// never write to the store (those of a dry run); `store` are the host
// services below them. A failure that keeps the check from going on is
// added with CheckFindings::Stop. Raises BreakEnd when told to stop.
void CheckStore(RunState& run, HostFileServices& store, CheckFindings& findings);

}  // namespace dorozov
