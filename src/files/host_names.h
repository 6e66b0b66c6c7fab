#pragma once

#include <string>
#include <string_view>

namespace dorozov {

// ASCII letters of a host (UTF-8) name made capitals. UTF-8 sequences use
// bytes of 0x80 and above only, so they pass unchanged.
std::string AsciiUpperHost(std::string_view name);

// True when `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// UTF-8 text `utf8` in Unicode NFC, the composition Shift-JIS converts to;
// unchanged when it cannot be composed.
std::string Composed(std::string_view utf8);

// The form under which a listing files a host name, so that the names a DOS
// user sees as the same share it: the name in NFC (as macOS writes it in
// NFD) with its ASCII letters made capitals. A name that is not UTF-8 but
// Shift-JIS (unpacked from an old archive) is taken as the characters it
// stands for; one that is neither is only made capitals.
std::string NameKey(std::string_view host_name);

// `directory` + "/" + `name`, without a doubled slash after the root "/".
std::string JoinHostPath(const std::string& directory, std::string_view name);

}  // namespace dorozov
