/*
 * Works out which records of an old index a pass kept, and which script lines that choice leads
 * to. PlanLines goes from the kept records to the delete and rename lines, KeptFromLines goes back
 * and checks itself by calling PlanLines, and ReadKept finds the choice by matching the new index
 * against the old one. Records count from 1 and the first is the header, so entry k of a new index
 * is record k + 1.
 */
#include "completion/plan_rebuild.h"

#include "pass/rename_script.h"
#include "pass/script_line.h"
#include "run/index_file.h"
#include "text/number_rules.h"

namespace dorozov {

namespace {

// `k` counts fields from 1, the table from 0. The result is a view into the record, good only
// while the image's bytes stay as they are.
std::string_view Field(std::string_view record, int k) {
  const FieldView& view = kIndexFields[static_cast<std::size_t>(k - 1)];
  return record.substr(static_cast<std::size_t>(view.offset), static_cast<std::size_t>(view.width));
}

// Fields 2 to 17, which the pass copies unchanged.
std::string_view CarriedFields(std::string_view record) {
  const FieldView& first = kIndexFields[1];
  const FieldView& last = kIndexFields[kFieldCount - 1];
  return record.substr(static_cast<std::size_t>(first.offset),
                       static_cast<std::size_t>(last.offset + last.width - first.offset));
}

// Only these exact values pass, so 1.5 is no area. The check must come before an area is cast to
// an index into the three line lists.
bool IsArea(double area) { return area == 0 || area == 1 || area == 2; }

// What the pass reads of an old record.
struct OldEntry {
  double number;
  Text number_text;
  double area;
  bool live;
};

OldEntry ReadEntry(std::string_view record) {
  const double number = NumberValue(Field(record, kEntryNumberField));
  return OldEntry{number, NumberText(number), NumberValue(Field(record, kAreaCodeField)),
                  NumberValue(Field(record, kStatusFlagField)) == 1};
}

// The entry number field as the pass stores a new number: right-justified.
std::string StoredNumber(float number) {
  // A text as wide as the field or wider is cut to its first characters; a text of two characters
  // in a field of five would get three spaces in front.
  const Text text = NumberText(number);
  const auto width = static_cast<std::size_t>(kIndexFields[0].width);
  if (text.size() >= width) return text.substr(0, width);
  return std::string(width - text.size(), ' ') + text;
}

// The new index's length, header and numbering are as the pass writes
// them for `entries` kept records.
bool FramesEntries(const IndexImage& new_index, const IndexImage& old_index) {
  if (new_index.RecordCount() < 1 || old_index.RecordCount() < 1) return false;
  if (Field(new_index.Record(1), kEntryNumberField) != StoredNumber(0) ||
      !SharesHeader(new_index, old_index))
    return false;
  for (std::uint32_t k = 1; k < new_index.RecordCount(); ++k) {
    if (Field(new_index.Record(k + 1), kEntryNumberField) != StoredNumber(static_cast<float>(k)))
      return false;
  }
  return true;
}

}  // namespace

bool SharesHeader(const IndexImage& new_index, const IndexImage& old_index) {
  return old_index.RecordCount() < 1 || new_index.RecordCount() < 1 ||
         CarriedFields(new_index.Record(1)) == CarriedFields(old_index.Record(1));
}

std::uint32_t IndexImage::RecordCount() const {
  // Bytes after the last whole record are not counted, so a caller that must refuse them tests the
  // remainder itself.
  return static_cast<std::uint32_t>(bytes.size() / kRecordLength);
}

std::string_view IndexImage::Record(std::uint32_t r) const {
  return std::string_view(bytes).substr(static_cast<std::size_t>(r - 1) * kRecordLength,
                                        kRecordLength);
}

// `kept` must be in ascending order, as it is walked along with the records. With live entries 1,
// 2 and 3 of area 0 in records 2 to 4 and {2, 4} kept, entry 1 needs no line, entry 2 gives its
// delete line, and entry 3 gives the delete line of 2 and its rename to 2.
AreaLines PlanLines(const IndexImage& old_index, const KeptRecords& kept) {
  AreaLines lines;
  float new_number = 0;
  std::size_t next_kept = 0;
  for (std::uint32_t r = 2; r <= old_index.RecordCount(); ++r) {
    const OldEntry entry = ReadEntry(old_index.Record(r));
    const bool is_kept = next_kept < kept.size() && kept[next_kept] == r;
    // This comes before the area check, so a kept record of no area can't hold up the ones after
    // it; it gets neither a line nor a number.
    if (is_kept) ++next_kept;
    if (!IsArea(entry.area)) continue;
    std::vector<Text>& area = lines[static_cast<std::size_t>(entry.area)];
    if (!is_kept) {
      area.push_back(DeleteLine(entry.number_text));
      continue;
    }
    new_number += 1;
    if (static_cast<double>(new_number) == entry.number) continue;
    const Text new_text = NumberText(new_number);
    // The new name is deleted before the rename that takes it.
    area.push_back(DeleteLine(new_text));
    area.push_back(RenameLine(entry.number_text, new_text));
  }
  return lines;
}

bool IsNewIndexOf(const IndexImage& new_index, const IndexImage& old_index,
                  const KeptRecords& kept) {
  if (new_index.bytes.size() % kRecordLength != 0 || !FramesEntries(new_index, old_index) ||
      new_index.RecordCount() != kept.size() + 1)
    return false;
  // `k` starts at 0 here, so its record is k + 2: past the header and one for counting from 1. The
  // range check must come before Record.
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (kept[k] < 2 || kept[k] > old_index.RecordCount() ||
        CarriedFields(new_index.Record(static_cast<std::uint32_t>(k + 2))) !=
            CarriedFields(old_index.Record(kept[k])))
      return false;
  }
  return true;
}

KeptReading ReadKept(const IndexImage& new_index, const IndexImage& old_index) {
  KeptReading reading;
  if (!FramesEntries(new_index, old_index)) return reading;
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t r = 2; r <= old_index.RecordCount(); ++r) {
    const OldEntry entry = ReadEntry(old_index.Record(r));
    if (entry.live && IsArea(entry.area)) candidates.push_back(r);
  }
  const std::uint32_t entries = new_index.RecordCount() - 1;
  const auto matches = [&](std::uint32_t k, std::uint32_t r) {
    return CarriedFields(new_index.Record(k + 1)) == CarriedFields(old_index.Record(r));
  };
  // The earliest and the latest choice: the reading is unique exactly when
  // they agree.
  std::size_t at = 0;
  // Takes the first match from the front, and the loop further down the last from the back. If
  // candidates 2, 3 and 4 carry X, X and Y and the new index X and Y, the choices are {2, 4} and
  // {3, 4}, so the reading is ambiguous. With no entries both are empty and agree.
  for (std::uint32_t k = 1; k <= entries; ++k) {
    while (at < candidates.size() && !matches(k, candidates[at])) ++at;
    if (at == candidates.size()) return reading;
    reading.first.push_back(candidates[at++]);
  }
  reading.last.assign(entries, 0);
  std::size_t back = candidates.size();
  for (std::uint32_t k = entries; k >= 1; --k) {
    while (back > 0 && !matches(k, candidates[back - 1])) --back;
    if (back == 0) return reading;
    reading.last[k - 1] = candidates[--back];
  }
  reading.kind =
      reading.first == reading.last ? KeptReading::Kind::kUnique : KeptReading::Kind::kAmbiguous;
  return reading;
}

std::optional<KeptRecords> KeptFromLines(const IndexImage& old_index, const AreaLines& lines) {
  KeptRecords kept;
  std::array<std::size_t, 3> at{};
  const auto next_is = [&](std::size_t area, const Text& line) {
    return at[area] < lines[area].size() && lines[area][at[area]] == line;
  };
  // Replays the pass, with `at` as the next unread line of each area. For the example at
  // PlanLines, record 2 is kept as its delete line is not next, record 3 is dropped by the first
  // delete of 2, and record 4 is kept by the second, giving {2, 4}.
  for (std::uint32_t r = 2; r <= old_index.RecordCount(); ++r) {
    const OldEntry entry = ReadEntry(old_index.Record(r));
    if (!IsArea(entry.area)) continue;
    const auto area = static_cast<std::size_t>(entry.area);
    if (!entry.live) {
      ++at[area];
      continue;
    }
    const float new_number = static_cast<float>(kept.size() + 1);
    if (static_cast<double>(new_number) == entry.number) {
      // Kept under its own number: no line. Dropped: its delete line, which
      // no later record of the area can write, their numbers being higher.
      if (next_is(area, DeleteLine(entry.number_text))) {
        ++at[area];
      } else {
        kept.push_back(r);
      }
    } else if (next_is(area, DeleteLine(NumberText(new_number)))) {
      kept.push_back(r);
      // Passes the delete line and the rename after it, which is not looked at here.
      at[area] += 2;
    } else {
      ++at[area];
    }
  }
  // Lines were skipped above without being compared, so this is what proves the result: a wrong,
  // missing or extra line gives no value.
  if (PlanLines(old_index, kept) != lines) return std::nullopt;
  return kept;
}

std::optional<std::vector<int>> NewIndexAreas(const IndexImage& new_index) {
  // The empty check must come before Record(1). An index of the header alone passes and gives an
  // empty list, which is not the same as no value.
  if (new_index.bytes.empty() || new_index.bytes.size() % kRecordLength != 0 ||
      Field(new_index.Record(1), kEntryNumberField) != StoredNumber(0))
    return std::nullopt;
  std::vector<int> areas;
  for (std::uint32_t k = 1; k < new_index.RecordCount(); ++k) {
    const std::string_view record = new_index.Record(k + 1);
    const double area = NumberValue(Field(record, kAreaCodeField));
    if (Field(record, kEntryNumberField) != StoredNumber(static_cast<float>(k)) || !IsArea(area))
      return std::nullopt;
    areas.push_back(static_cast<int>(area));
  }
  return areas;
}

}  // namespace dorozov
