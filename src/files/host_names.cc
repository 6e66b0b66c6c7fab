/*
 * Builds host paths and the keys under which host names are matched. NameKey brings a name to
 * composed UTF-8 where it can, then makes its ASCII letters capitals.
 */
#include "files/host_names.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "base/sjis_codec.h"
#include "base/unicode_composition.h"

namespace dorozov {

std::string AsciiUpperHost(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t size = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < size;) {
    UChar32 c;
    // U8_NEXT moves `at` past the sequence itself and makes `c` negative when it is ill-formed.
    // Empty text passes.
    U8_NEXT(bytes, at, size, c);
    if (c < 0) return false;
  }
  return true;
}

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string Composed(std::string_view utf8) { return ComposedUnicode(utf8); }

std::string NameKey(std::string_view host_name) {
  if (IsAscii(host_name)) return AsciiUpperHost(host_name);
  if (IsUtf8(host_name)) return AsciiUpperHost(Composed(host_name));
  bool ok = true;
  // Decoding must precede the capitals: the second byte of a Shift-JIS character can lie in
  // 'a'..'z' and would be altered.
  const std::string utf8 = SjisToUtf8(host_name, &ok);
  return ok ? AsciiUpperHost(Composed(utf8)) : AsciiUpperHost(host_name);
}

std::string JoinHostPath(const std::string& directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path = directory;
  // "/" and "a" give "/a"; an empty directory gives "/a" too.
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace dorozov
