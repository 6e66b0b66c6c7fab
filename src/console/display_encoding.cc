/*
 * Picks the display encoding from the locale and converts text between it and Shift-JIS. Output
 * goes through DisplayConverter, which passes ASCII and Shift-JIS output through and sends other
 * characters to iconv one by one, so a failure costs a single "?". Input goes through InputToSjis,
 * which tries the whole text first and splits it into sequences only when that fails.
 */
#include "console/display_encoding.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <clocale>

#include "base/sjis_codec.h"
#include "console/screen_model.h"

namespace dorozov {

DisplayEncoding EncodingForCodeset(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    // Dropping the separators lets one entry match several spellings: "Shift-JIS" and "SHIFT_JIS"
    // both become "SHIFTJIS". The whole name must match.
    if (c == '-' || c == '_') continue;
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  for (std::string_view sjis : {"SHIFTJIS", "SJIS", "CP932", "WINDOWS31J", "MSKANJI", "IBM943",
                                "SHIFTJISX0213", "IBM932"}) {
    if (name == sjis) return DisplayEncoding::kShiftJis;
  }
  return DisplayEncoding::kUtf8;
}

DisplayEncoding LocaleDisplayEncoding() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the string `current` points to.
  const std::string saved = current != nullptr ? current : "C";
  DisplayEncoding encoding = DisplayEncoding::kUtf8;
  // Null means the environment names a locale that is not available; the encoding then stays
  // UTF-8.
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    encoding = EncodingForCodeset(nl_langinfo(CODESET));
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return encoding;
}

DisplayConverter::DisplayConverter(DisplayEncoding encoding)
    : encoding_(encoding), to_utf8_(reinterpret_cast<iconv_t>(-1)) {
  // A failed iconv_open also returns -1, the value for no descriptor, so ASCII still converts and
  // other characters are reported as having no counterpart.
  if (encoding_ == DisplayEncoding::kUtf8) to_utf8_ = iconv_open("UTF-8", "CP932");
}

DisplayConverter::~DisplayConverter() {
  if (to_utf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(to_utf8_);
}

bool DisplayConverter::AppendCharacter(std::string_view sjis, std::string& out) {
  if (sjis.empty()) return true;
  if (encoding_ == DisplayEncoding::kShiftJis || static_cast<unsigned char>(sjis[0]) < 0x80) {
    out.append(sjis);
    return true;
  }
  if (to_utf8_ == reinterpret_cast<iconv_t>(-1)) return false;
  // Returns the descriptor to its initial state, so that nothing of an earlier failed conversion
  // affects this character.
  iconv(to_utf8_, nullptr, nullptr, nullptr, nullptr);
  char buffer[16];
  char* in = const_cast<char*>(sjis.data());
  std::size_t in_left = sjis.size();
  char* result = buffer;
  std::size_t out_left = sizeof buffer;
  // Input left over counts as failure too. The result is in `buffer` until then, which is what
  // keeps `out` unchanged.
  if (iconv(to_utf8_, &in, &in_left, &result, &out_left) == static_cast<std::size_t>(-1) ||
      in_left != 0) {
    return false;
  }
  out.append(buffer, static_cast<std::size_t>(result - buffer));
  return true;
}

std::string DisplayConverter::Text(std::string_view sjis) {
  std::string out;
  AppendText(sjis, out);
  return out;
}

// ASCII is the same in both display encodings and Shift-JIS output is the
// text itself, so only the characters from 80h up go one at a time.
void DisplayConverter::AppendText(std::string_view sjis, std::string& out) {
  if (encoding_ == DisplayEncoding::kShiftJis) {
    out.append(sjis);
    return;
  }
  while (!sjis.empty()) {
    const auto ascii_end = std::find_if(
        sjis.begin(), sjis.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const auto ascii = static_cast<std::size_t>(ascii_end - sjis.begin());
    out.append(sjis.substr(0, ascii));
    sjis.remove_prefix(ascii);
    if (sjis.empty()) break;
    // The length must come from the lead byte: a trail byte can lie below 80h, as in 95h 5Ch, and
    // would pass for ASCII if the scan resumed there.
    const std::size_t length = SjisCharLength(sjis);
    if (!AppendCharacter(sjis.substr(0, length), out)) out.push_back('?');
    sjis.remove_prefix(length);
  }
}

int Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0h and C1h are left out because they could only begin overlong forms; above F4h the code
  // points would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::string InputToSjis(std::string_view text, DisplayEncoding encoding) {
  if (encoding == DisplayEncoding::kShiftJis) return std::string(text);
  bool ok = false;
  std::string whole = Utf8ToSjis(text, &ok);
  if (ok) return whole;
  std::string out;
  while (!text.empty()) {
    auto length = static_cast<std::size_t>(Utf8SequenceLength(static_cast<unsigned char>(text[0])));
    for (std::size_t i = 1; i < length; ++i) {
      // A position past the end reads as 0, which is no continuation byte, so a sequence cut off
      // by the end fails like a broken one.
      const auto byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
      if (byte < 0x80 || byte > 0xBF) length = 0;  // cut short: the lead byte alone is malformed
    }
    std::string sjis;
    if (length > 0) sjis = Utf8ToSjis(text.substr(0, length), &ok);
    out += length > 0 && ok && !sjis.empty() ? std::string_view(sjis) : kReplacementSjis;
    // A malformed lead has length 0 but still takes one byte, or the loop would not end.
    text.remove_prefix(std::max<std::size_t>(length, 1));
  }
  return out;
}

}  // namespace dorozov
