#pragma once

#include <string>
#include <string_view>

#include "base/run_error.h"
#include "base/text.h"

namespace dorozov {

// A field's bytes between single quotes, each control byte shown as "?".
Text Quoted(std::string_view field);

// "<code> <message>", and ": <note>" where the error carries one.
Text ErrorWords(const RunError& error);

// A host (UTF-8) name as DOS text: its Shift-JIS form, a name already in
// Shift-JIS bytes as it is, and "?" for what has no Shift-JIS form.
Text DosName(const std::string& host_name);

}  // namespace dorozov
