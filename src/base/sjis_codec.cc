/*
 * Both public functions pass their code page names to one shared iconv routine, in opposite order.
 * ASCII input is copied before iconv is opened, so it succeeds even without a converter. Other
 * input goes through a fixed buffer into a growing string.
 */
#include "base/sjis_codec.h"

#include <iconv.h>

#include <cerrno>

namespace dorozov {

namespace {

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// One iconv conversion; a descriptor per call keeps the codec free of state.
std::string Convert(const char* to, const char* from, std::string_view input, bool* ok,
                    bool lenient) {
  if (ok != nullptr) *ok = true;
  if (IsAscii(input)) return std::string(input);
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (ok != nullptr) *ok = false;
    return lenient ? std::string(input) : std::string();
  }
  std::string out;
  out.reserve(input.size() * 2 + 4);
  char* in_ptr = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char buffer[512];
  bool good = true;
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof buffer;
    size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, static_cast<size_t>(out_ptr - buffer));
    if (rc != static_cast<size_t>(-1)) continue;
    // The buffer is full, but in_ptr has advanced, so the next pass resumes there with the buffer
    // empty.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: a byte sequence without a counterpart.
    good = false;
    if (!lenient) break;
    out.push_back('?');
    ++in_ptr;
    --in_left;
  }
  iconv_close(cd);
  // Reports false even when lenient output is returned.
  if (ok != nullptr) *ok = good;
  if (!good && !lenient) return std::string();
  return out;
}

}  // namespace

std::string SjisToUtf8(std::string_view sjis, bool* ok, bool lenient) {
  return Convert("UTF-8", "CP932", sjis, ok, lenient);
}

std::string Utf8ToSjis(std::string_view utf8, bool* ok, bool lenient) {
  return Convert("CP932", "UTF-8", utf8, ok, lenient);
}

}  // namespace dorozov
