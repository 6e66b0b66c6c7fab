#pragma once

#include <string>

namespace dorozov {

// Texts are Shift-JIS byte strings, never assumed to be UTF-8.
using Text = std::string;

}  // namespace dorozov
