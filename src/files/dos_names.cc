#include "files/dos_names.h"

#include <array>

#include "base/sjis_codec.h"
#include "files/host_names.h"

namespace dorozov {

namespace {

constexpr std::array<bool, 256> kPlainNameChar = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : std::string_view("\"+,:;<=>[]|*?\\/")) plain[c] = false;
  return plain;
}();

}  // namespace

Text DosNameOf(std::string_view host_name, bool* ok) {
  if (IsUtf8(host_name)) return Utf8ToSjis(Composed(host_name), ok);
  SjisToUtf8(host_name, ok);
  return *ok ? Text(host_name) : Text();
}

Text ShownDosName(std::string_view host_name) {
  bool ok = true;
  Text name = DosNameOf(host_name, &ok);
  return ok ? name : Utf8ToSjis(host_name, nullptr, true);
}

std::vector<Text> PlainMatchSpellings(const Text& name) {
  if (name.find('.') == Text::npos) return {name, name + "."};
  if (name.back() != '.') return {name};
  Text base = name.substr(0, name.size() - 1);
  if (base.find('.') != Text::npos) return {name};
  return {name, base};
}

bool IsPlainNameChar(unsigned char c) { return kPlainNameChar[c]; }

}  // namespace dorozov
