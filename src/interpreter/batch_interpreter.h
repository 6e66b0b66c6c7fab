#pragma once

#include "console/console.h"
#include "files/file_services.h"
#include "files/shell_services.h"
#include "interpreter/command_interpreter.h"

namespace dorozov {

// The file number under which a script is read.
inline constexpr int kBatchScriptFileNumber = 20;

// Carries out the batch script that `command` names: its first word is the
// script's path, with ".BAT" added when the name has no extension. A missing
// script shows "Bad command or file name" and counts as one unrenamed line,
// since none of its renames ran. The script stays open as file
// kBatchScriptFileNumber while it is read (whole, up to some megabytes,
// before its first line runs) and its lines run, as BatchRun runs them,
// between files.BeginBatch() and files.EndBatch() (which also runs when an
// error escapes, and the script is closed again). Where its areas are
// independent (SplitIntoAreas) and `shell` gives them services of their
// own, they are carried out apart (RunAreasApart) with the same outcome,
// screen and files as in order. Errors of the file services while the
// script is looked for (other than a name that names no file) or before its
// first line runs, and errors that are not RunErrors, are raised; a read
// that fails after lines have run shows the error's message, counts as one
// unrenamed line and ends the script. Drive lines, CD without a path, DEL's
// wildcards and the host paths that tell files apart go to `shell`.
InterpreterOutcome RunBatch(FileServices& files, ShellServices& shell, Console& console,
                            const Text& command);

}  // namespace dorozov
