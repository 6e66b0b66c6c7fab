/*
 * Converts host file names to Shift-JIS DOS names and lists the spellings that a pattern without
 * wildcards can match.
 */
#include "files/dos_names.h"

#include "base/sjis_codec.h"
#include "files/host_names.h"

namespace dorozov {

Text DosNameOf(std::string_view host_name, bool* ok) {
  if (IsUtf8(host_name)) return Utf8ToSjis(Composed(host_name), ok);
  // The decoded text is dropped; the call only sets `ok`.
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
  // "A.B." stays alone: without its final dot, "B" would become the extension.
  if (base.find('.') != Text::npos) return {name};
  return {name, base};
}

}  // namespace dorozov
