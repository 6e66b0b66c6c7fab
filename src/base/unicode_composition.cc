#include "base/unicode_composition.h"

#include <dlfcn.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/uvernum.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace dorozov {

namespace {

#define DOROZOV_QUOTE(x) #x
// The library's own name of entry point `x`, which carries its version.
#define DOROZOV_ENTRY_NAME(x) DOROZOV_QUOTE(x)

// The library of the version whose headers this is built with; the
// program does not link it, so that a run whose names need no composition
// never maps it.
constexpr char kLibrary[] = "libicuuc.so." DOROZOV_ENTRY_NAME(U_ICU_VERSION_MAJOR_NUM);

struct Library {
  const UNormalizer2* nfc = nullptr;
  decltype(&unorm2_normalize) normalize = nullptr;
};

std::atomic<bool> loaded{false};

template <typename Function>
Function Entry(void* handle, const char* name) {
  Function function = nullptr;
  void* symbol = dlsym(handle, name);
  static_assert(sizeof symbol == sizeof function);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

// The library's NFC normaliser, loaded at the first call; null when the
// library or its entry points are missing.
const Library* LoadedLibrary() {
  static const Library library = [] {
    loaded = true;
    Library found;
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return found;
    const auto get_nfc =
        Entry<decltype(&unorm2_getNFCInstance)>(handle, DOROZOV_ENTRY_NAME(unorm2_getNFCInstance));
    found.normalize =
        Entry<decltype(&unorm2_normalize)>(handle, DOROZOV_ENTRY_NAME(unorm2_normalize));
    if (get_nfc == nullptr || found.normalize == nullptr) return Library{};
    UErrorCode status = U_ZERO_ERROR;
    found.nfc = get_nfc(&status);
    if (U_FAILURE(status)) return Library{};
    return found;
  }();
  return library.nfc != nullptr ? &library : nullptr;
}

// The characters StaysComposed holds, in ascending ranges (the tests check
// each against the library).
constexpr std::pair<char32_t, char32_t> kStableRanges[] = {
    {0x0000, 0x02FF},  // ASCII, Latin-1, Latin Extended A and B, IPA, modifiers
    {0x0370, 0x0373}, {0x0391, 0x03A9}, {0x03B1, 0x03C9},  // Greek letters
    {0x0400, 0x0482}, {0x048A, 0x052F},                    // Cyrillic letters
    {0x2010, 0x2027}, {0x2030, 0x205E},                    // punctuation
    {0x2100, 0x2125},                                      // letterlike symbols
    {0x2190, 0x22FF},                                      // arrows, mathematics
    {0x2500, 0x25FF},                                      // box drawing, shapes
    {0x3000, 0x3029}, {0x3030, 0x303F},                    // CJK symbols
    {0x3041, 0x3096}, {0x309B, 0x30FF},                    // kana
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},                    // CJK ideographs
    {0xAC00, 0xD7A3},                                      // Hangul syllables
    {0xFF01, 0xFFEF},                                      // half- and full-width forms
};

// True when NFC leaves `utf8` as it is, told without the library: every
// character is stable, and bytes that are not UTF-8 are left alone anyway.
bool KnownComposed(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto size = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t at = 0; at < size;) {
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, at, size, c);
    if (c >= 0 && !StaysComposed(static_cast<char32_t>(c))) return false;
  }
  return true;
}

// Appends the NFC of the well-formed UTF-8 `run` to `out`; false when the
// library refuses it.
bool AppendComposedRun(const Library& library, std::string_view run, std::string& out) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(run.data());
  const auto size = static_cast<std::int32_t>(run.size());
  std::vector<UChar> source;
  source.reserve(run.size());
  for (std::int32_t at = 0; at < size;) {
    UChar32 c;
    U8_NEXT_UNSAFE(bytes, at, c);
    if (U_IS_BMP(c)) {
      source.push_back(static_cast<UChar>(c));
    } else {
      source.push_back(U16_LEAD(c));
      source.push_back(U16_TRAIL(c));
    }
  }
  std::vector<UChar> composed(source.size() * 2 + 16);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length =
      library.normalize(library.nfc, source.data(), static_cast<std::int32_t>(source.size()),
                        composed.data(), static_cast<std::int32_t>(composed.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    composed.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length =
        library.normalize(library.nfc, source.data(), static_cast<std::int32_t>(source.size()),
                          composed.data(), static_cast<std::int32_t>(composed.size()), &status);
  }
  if (U_FAILURE(status)) return false;
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U16_NEXT_UNSAFE(composed.data(), at, c);
    char encoded[U8_MAX_LENGTH];
    std::int32_t encoded_length = 0;
    U8_APPEND_UNSAFE(encoded, encoded_length, c);
    out.append(encoded, static_cast<std::size_t>(encoded_length));
  }
  return true;
}

}  // namespace

bool StaysComposed(char32_t c) {
  for (const auto& [first, last] : kStableRanges) {
    if (c < first) return false;
    if (c <= last) return true;
  }
  return false;
}

bool UnicodeLibraryLoaded() { return loaded; }

std::string ComposedUnicode(std::string_view utf8) {
  if (KnownComposed(utf8)) return std::string(utf8);
  const Library* library = LoadedLibrary();
  if (library == nullptr) return std::string(utf8);
  // Bytes that are not UTF-8 take no part in composition: each run of
  // characters between them is composed alone and they are copied.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto size = static_cast<std::int32_t>(utf8.size());
  std::string composed;
  composed.reserve(utf8.size());
  std::int32_t run_start = 0;
  for (std::int32_t at = 0; at < size;) {
    const std::int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, size, c);
    if (c >= 0) continue;
    if (!AppendComposedRun(*library,
                           utf8.substr(static_cast<std::size_t>(run_start),
                                       static_cast<std::size_t>(start - run_start)),
                           composed))
      return std::string(utf8);
    composed.append(
        utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    run_start = at;
  }
  if (!AppendComposedRun(*library, utf8.substr(static_cast<std::size_t>(run_start)), composed))
    return std::string(utf8);
  return composed;
}

}  // namespace dorozov
