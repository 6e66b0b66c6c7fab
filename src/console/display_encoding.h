#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace dorozov {

// How Shift-JIS text reaches the terminal or the redirected output, and how
// text read from there is taken back.
enum class DisplayEncoding { kUtf8, kShiftJis };

// kShiftJis for the code set names of Shift-JIS and its variants (SHIFT_JIS,
// SJIS, CP932, WINDOWS-31J, MS_KANJI, ...), compared without case, '-' or
// '_'; kUtf8 for everything else, including the C locale's ASCII.
DisplayEncoding EncodingForCodeset(std::string_view codeset);
// The encoding of the user's locale (LC_CTYPE from the environment). The
// process's own locale is left as it was.
DisplayEncoding LocaleDisplayEncoding();

// Shift-JIS to the display encoding, one character at a time, with one open
// conversion descriptor.
class DisplayConverter {
 public:
  explicit DisplayConverter(DisplayEncoding encoding);
  ~DisplayConverter();
  DisplayConverter(const DisplayConverter&) = delete;
  DisplayConverter& operator=(const DisplayConverter&) = delete;

  // One Shift-JIS character in the display encoding; false when it has no
  // counterpart (`out` is then unchanged).
  bool AppendCharacter(std::string_view sjis, std::string& out);
  // A whole text; characters without a counterpart become "?".
  std::string Text(std::string_view sjis);
  // The same as Text, appended to `out`.
  void AppendText(std::string_view sjis, std::string& out);
  DisplayEncoding encoding() const { return encoding_; }

 private:
  DisplayEncoding encoding_;
  iconv_t to_utf8_;
};

// The Shift-JIS character a typed character stands as when it cannot be
// taken as typed: a malformed byte sequence, or a character without a
// Shift-JIS counterpart. Such input is thus never lost from the line, and
// an answer typed with it is never taken for another.
inline constexpr std::string_view kReplacementSjis = "\x81\xAC";  // 〓

// Text in the display encoding (as read from a pipe or a cooked terminal)
// converted to Shift-JIS; a character without a counterpart and each
// malformed byte become kReplacementSjis.
std::string InputToSjis(std::string_view text, DisplayEncoding encoding);
// Number of bytes of the UTF-8 sequence that `lead` begins (1 to 4), or 0
// when `lead` cannot begin one.
int Utf8SequenceLength(unsigned char lead);

}  // namespace dorozov
