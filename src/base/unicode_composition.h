#pragma once

#include <string>
#include <string_view>

namespace dorozov {

// UTF-8 text `utf8` in Unicode NFC; unchanged when it cannot be composed
// (the Unicode library is missing or refuses it). Bytes that are not
// well-formed UTF-8 stay as they are, and the characters between them are
// composed on their own. Text that is ASCII, or of characters that no
// composition changes or moves (Latin-1 and the Latin, Greek and Cyrillic
// letters, kana, CJK ideographs, Hangul syllables, full-width forms and the
// common symbols) is returned as it is without the library; any other text
// loads it once, at its first use.
std::string ComposedUnicode(std::string_view utf8);

// True for a character that ComposedUnicode knows, without the library, to
// be left as it is by NFC beside any other such character: one whose NFC
// quick check says yes and whose combining class is 0.
bool StaysComposed(char32_t c);

// True once ComposedUnicode has loaded the Unicode library, or tried to.
bool UnicodeLibraryLoaded();

}  // namespace dorozov
