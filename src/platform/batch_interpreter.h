#pragma once

#include "platform/command_interpreter.h"
#include "platform/console.h"
#include "platform/file_services.h"

namespace dorozov {

// The file number under which a script is read.
inline constexpr int kBatchScriptFileNumber = 20;

// Carries out the batch script that `command` names: its first word is the
// script's path, with ".BAT" added when the name has no extension. A missing
// script shows "Bad command or file name" and counts as one unrenamed line,
// since none of its renames ran. The whole script is read first, then its
// lines run in order between files.BeginBatch() and files.EndBatch() (which
// also runs when an error escapes). A failing line is reported on the
// console and the script goes on; a failing drive or CD line skips the rest
// of its area up to the next drive line. Errors of the file services while
// the script is read, and errors that are not RunErrors, are raised.
InterpreterOutcome RunBatch(FileServices& files, Console& console, const Text& command);

}  // namespace dorozov
