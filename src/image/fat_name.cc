#include "image/fat_name.h"

#include <cerrno>
#include <cstring>

#include "base/shift_jis.h"

namespace dorozov::image {
namespace {

constexpr unsigned char kDeletedMark = 0xE5;
constexpr unsigned char kStoredE5 = 0x05;

// True for the single bytes DOS does not allow in a file name.
bool ForbiddenByte(unsigned char byte) {
  return byte <= 0x20 || byte == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", byte) != nullptr;
}

// Copies `part` into `field` of `width` bytes with ASCII capitals; false
// where it does not fit or holds a forbidden byte.
bool FillField(std::string_view part, unsigned char* field, std::size_t width) {
  if (part.size() > width) return false;
  std::size_t at = 0;
  while (at < part.size()) {
    const unsigned char byte = static_cast<unsigned char>(part[at]);
    if (IsLeadByte(byte)) {
      if (at + 1 >= part.size()) return false;  // a lead byte split from its trail byte
      field[at] = byte;
      field[at + 1] = static_cast<unsigned char>(part[at + 1]);
      at += 2;
      continue;
    }
    if (ForbiddenByte(byte)) return false;
    field[at] = static_cast<unsigned char>(AsciiUpper(static_cast<char>(byte)));
    ++at;
  }
  return true;
}

}  // namespace

ShortName MatchKey(const ShortName& name) {
  ShortName result = name;
  for (std::size_t at = 0; at < result.size(); ++at) {
    if (IsLeadByte(result[at]) && at != 7 && at != 10) {
      ++at;
      continue;
    }
    result[at] = static_cast<unsigned char>(AsciiUpper(static_cast<char>(result[at])));
  }
  return result;
}

ImageStatus ToShortName(std::string_view name, ShortName* out) {
  const auto refuse = [&] {
    return ImageStatus::Error(EINVAL, "\"" + std::string(name) + "\" is no DOS file name");
  };
  if (name.empty() || name == "." || name == "..") return refuse();
  // A dot is never a trail byte, so the first one ends the name.
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || extension.find('.') != std::string_view::npos) return refuse();
  ShortName result;
  result.fill(' ');
  if (!FillField(base, result.data(), 8) || !FillField(extension, result.data() + 8, 3)) {
    return refuse();
  }
  if (result[0] == kDeletedMark) result[0] = kStoredE5;
  *out = result;
  return {};
}

Text FromShortName(const ShortName& entry) {
  std::size_t base_end = 8;
  while (base_end > 0 && entry[base_end - 1] == ' ') --base_end;
  std::size_t extension_end = 11;
  while (extension_end > 8 && entry[extension_end - 1] == ' ') --extension_end;
  Text name(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(base_end));
  if (!name.empty() && static_cast<unsigned char>(name[0]) == kStoredE5) {
    name[0] = static_cast<char>(kDeletedMark);
  }
  if (extension_end > 8) {
    name += '.';
    name.append(entry.begin() + 8, entry.begin() + static_cast<std::ptrdiff_t>(extension_end));
  }
  return name;
}

bool ShortNameMatches(const ShortName& stored, const ShortName& wanted) {
  return MatchKey(stored) == wanted;
}

}  // namespace dorozov::image
