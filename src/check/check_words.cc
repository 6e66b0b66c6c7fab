/*
 * Makes report text out of raw index fields, run errors and host file names, in functions
 * independent of each other.
 */
#include "check/check_words.h"

#include "base/sjis_codec.h"
#include "files/host_names.h"

namespace dorozov {

Text Quoted(std::string_view field) {
  Text text = "'";
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return text + "'";
}

Text ErrorWords(const RunError& error) {
  Text words = std::to_string(error.code()) + " " + error.message();
  if (!error.note().empty()) words += ": " + error.note();
  return words;
}

Text DosName(const std::string& host_name) {
  if (!IsUtf8(host_name)) {
    bool sjis = false;
    SjisToUtf8(host_name, &sjis);
    if (sjis) return host_name;
  }
  return Utf8ToSjis(host_name, nullptr, true);
}

}  // namespace dorozov
