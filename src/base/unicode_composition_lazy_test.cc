#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/unicode_composition.h"

namespace dorozov {
namespace {

// Whether this process has the Unicode library mapped.
bool LibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libicuuc") != std::string::npos;
}

// This program does not link the library: it is mapped only once a text
// needs composing, and never for ASCII or for text already composed.
TEST(UnicodeCompositionLazyTest, TheLibraryIsLoadedOnlyForTextThatNeedsComposing) {
  ASSERT_FALSE(LibraryMapped());
  EXPECT_EQ(ComposedUnicode("FILES.DAT"), "FILES.DAT");
  // ソート, 漢字, é, Ω and a full-width Ａ, with a byte that is no UTF-8.
  const std::string composed =
      "\xE3\x82\xBD\xE3\x83\xBC\xE3\x83\x88 \xE6\xBC\xA2\xE5\xAD\x97 "
      "\xC3\xA9 \xCE\xA9 \xEF\xBC\xA1\xFF";
  EXPECT_EQ(ComposedUnicode(composed), composed);
  EXPECT_FALSE(UnicodeLibraryLoaded());
  EXPECT_FALSE(LibraryMapped());

  EXPECT_EQ(ComposedUnicode("e\xCC\x81"), "\xC3\xA9");
  EXPECT_TRUE(UnicodeLibraryLoaded());
  EXPECT_TRUE(LibraryMapped());
}

}  // namespace
}  // namespace dorozov
