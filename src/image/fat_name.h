#pragma once

#include <array>
#include <string_view>

#include "base/text.h"
#include "image/image_status.h"

namespace dorozov::image {

// A name as a FAT directory entry holds it: eight bytes of name and three
// of extension, padded with spaces, a leading E5h stored as 05h.
using ShortName = std::array<unsigned char, 11>;

// `name` ("NAME.EXT", Shift-JIS bytes) as DOS stores it: ASCII letters in
// capitals, the bytes of double-byte characters as they are. EINVAL where
// DOS would refuse it: empty, "." or "..", more than 8 + 3 bytes, a second
// dot, a double-byte character split by the 8-byte limit, or a byte DOS
// does not allow in a name.
ImageStatus ToShortName(std::string_view name, ShortName* out);

// The name `entry` holds as "NAME.EXT", a stored 05h given back as E5h.
Text FromShortName(const ShortName& entry);

// The form a stored name is matched in: ASCII letters in capitals,
// double-byte characters as they are. Two entries of one directory with
// the same key are one name twice.
ShortName MatchKey(const ShortName& stored);

// True when the directory entry `stored` names `wanted` (a ToShortName
// result) as DOS matches names: the stored name's ASCII letters in capitals,
// double-byte characters compared byte for byte.
bool ShortNameMatches(const ShortName& stored, const ShortName& wanted);

}  // namespace dorozov::image
