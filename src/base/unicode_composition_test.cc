#include "base/unicode_composition.h"

#include <gtest/gtest.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dorozov {
namespace {

// NFC as the library's own UTF-8 interface gives it, unchanged where it
// fails.
std::string LibraryComposed(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return utf8;
  std::string composed;
  icu::StringByteSink<std::string> sink(&composed);
  nfc->normalizeUTF8(0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink,
                     nullptr, status);
  return U_SUCCESS(status) ? composed : utf8;
}

std::string Encoded(UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  return std::string(bytes, static_cast<std::size_t>(length));
}

// Every character that is taken as composed without the library has the
// properties that make that so.
TEST(UnicodeCompositionTest, CharactersKnownToStayComposedAreSoForTheLibrary) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (!StaysComposed(static_cast<char32_t>(c))) continue;
    ASSERT_EQ(u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK), UNORM_YES) << std::hex << c;
    ASSERT_EQ(u_getCombiningClass(c), 0) << std::hex << c;
  }
}

// Every character, alone and after a letter it may join, composes as the
// library composes it.
TEST(UnicodeCompositionTest, EveryCharacterComposesAsTheLibraryComposesIt) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    for (const std::string& text : {Encoded(c), "a" + Encoded(c), "\xE3\x81\x8B" + Encoded(c)})
      ASSERT_EQ(ComposedUnicode(text), LibraryComposed(text)) << std::hex << c;
  }
}

// Texts of composed and decomposed letters, combining marks out of order,
// kana with separate voicing marks, conjoining jamo, singletons that NFC
// replaces, and bytes that are no UTF-8 (lone continuations, cut-off
// sequences, encoded surrogates, code points past U+10FFFF) between them.
TEST(UnicodeCompositionTest, MixedTextsComposeAsTheLibraryComposesThem) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           ".",
                                           "\xC3\xA9",
                                           "e\xCC\x81",
                                           "\xCC\x81",
                                           "\xCC\xA3",
                                           "\xCC\x88",
                                           "\xE3\x81\x8B",
                                           "\xE3\x82\x99",
                                           "\xE3\x82\xBD",
                                           "\xE1\x84\x80",
                                           "\xE1\x85\xA1",
                                           "\xE1\x86\xA8",
                                           "\xEA\xB0\x80",
                                           "\xEF\xA4\x80",
                                           "\xE2\x84\xAB",
                                           "\xE6\xBC\xA2",
                                           "\xEF\xBD\xB6",
                                           "\xEF\xBE\x9E",
                                           "\xF0\x9F\x98\x80",
                                           "\x80",
                                           "\xC3",
                                           "\xE3\x81",
                                           "\xED\xA0\x80",
                                           "\xF4\x90\x80\x80",
                                           "\xFF",
                                           "\xC0\xAF",
                                           "\xCD\x85",
                                           "\xE0\xA4\xA4\xE0\xA4\xBC"};
  std::mt19937 random(3);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text;
    for (std::size_t n = 1 + random() % 8; n > 0; --n) text += pieces[random() % pieces.size()];
    ASSERT_EQ(ComposedUnicode(text), LibraryComposed(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace dorozov
