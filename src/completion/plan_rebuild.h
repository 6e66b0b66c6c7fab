#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace dorozov {

// The bytes of an index file, read whole, seen as 256-byte records.
struct IndexImage {
  std::string bytes;
  // Complete records only.
  std::uint32_t RecordCount() const;
  // Record `r`, 1 or more, at most RecordCount().
  std::string_view Record(std::uint32_t r) const;
};

// The delete and rename lines of each area's script, in script order.
using AreaLines = std::array<std::vector<Text>, 3>;

// The header records of both indexes carry the same fields 2 to 17, as the
// pass copies them; true where `old_index` holds no whole record.
bool SharesHeader(const IndexImage& new_index, const IndexImage& old_index);

// The records (2 on) of an old index that a sort kept, in record order.
using KeptRecords = std::vector<std::uint32_t>;

// The lines the pass writes for `old_index` when it keeps exactly `kept`.
AreaLines PlanLines(const IndexImage& old_index, const KeptRecords& kept);

// The new index the pass writes for `old_index` when it keeps `kept`, as
// far as it tells: record 1 the header and record k + 1 the k-th kept
// record, each with its number right-justified and fields 2 to 17 as in
// the old index (the record tails are not compared).
bool IsNewIndexOf(const IndexImage& new_index, const IndexImage& old_index,
                  const KeptRecords& kept);

// What FILES.TMP tells of the records of FILES.DAT a sort kept: the
// records whose fields 2 to 17 the new index holds in order, under the
// numbers 1, 2, 3 ... (complete records only). Only live records of areas
// 0 to 2 can be kept.
struct KeptReading {
  enum class Kind {
    kNoMatch,    // the new index is no new index of this old index
    kUnique,     // exactly one choice of records gives it
    kAmbiguous,  // records with equal fields leave more than one choice
  };
  Kind kind = Kind::kNoMatch;
  KeptRecords first;  // the earliest records that give it
  KeptRecords last;   // the latest; the same as `first` when unique
};
KeptReading ReadKept(const IndexImage& new_index, const IndexImage& old_index);

// The records that a sort of `old_index` kept when its scripts held
// `lines`, or nullopt when the lines are not the ones the pass writes for
// it, whichever records it kept.
std::optional<KeptRecords> KeptFromLines(const IndexImage& old_index, const AreaLines& lines);

// The records of a new index that stands alone (its old index gone): the
// header numbered 0, then entries numbered 1, 2, 3 ... in areas 0 to 2.
// nullopt when it is no such index; else the area of each entry in order.
std::optional<std::vector<int>> NewIndexAreas(const IndexImage& new_index);

}  // namespace dorozov
