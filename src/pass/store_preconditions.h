#pragma once

namespace dorozov {

struct RunState;

// Refuses directory settings that a run cannot use safely: SystemDir and
// every AreaDir must be full paths, a drive letter, a colon and a
// backslash, since the scripts move between them with drive and CD lines.
// 91 names the first setting that is not.
void CheckDirectorySettings(RunState& run);

// Refuses, naming the file, a link, a file with other names, a named pipe,
// a device or a directory where the run is to create or empty a file of its
// own: FILES.TMP, RENALL.BAT, the journal RENUMBER.RUN and its draft
// RENUMBER.TMP in SystemDir, and REND.BAT in each AreaDir. Nothing is
// written.
void CheckNewFilePlaces(RunState& run);

// Refuses a pass that could destroy data, before any file is created: the
// directory settings as CheckDirectorySettings wants them, the index
// must be open for reading and writing (it is deleted later), and from
// record 2 on the old entry numbers must be positive whole numbers that
// ascend strictly; and the places of the files it creates as
// CheckNewFilePlaces wants them. Each refusal is a RunError that names the
// setting, the record or the file.
void CheckStorePreconditions(RunState& run);

}  // namespace dorozov
