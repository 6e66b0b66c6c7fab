// The plan of a sort rebuilt from its indexes and its scripts' lines.
#include "completion/plan_rebuild.h"

#include <gtest/gtest.h>

#include <random>

#include "run/index_file.h"

namespace dorozov {
namespace {

// One record: the number, status and area fields as stored, and a payload
// for the carried fields that tells records apart.
struct Row {
  std::string number;
  char status;
  std::string area;
  char payload;
};

std::string RecordOf(const Row& row) {
  std::string record(256, '\0');
  record.replace(0, 4, row.number);
  for (std::size_t i = 4; i < 115; ++i) record[i] = row.payload;
  // Field 7 (status) and field 14 (area), as the index layout places them.
  record.replace(static_cast<std::size_t>(kIndexFields[6].offset), 1, 1, row.status);
  record.replace(static_cast<std::size_t>(kIndexFields[13].offset), 2, row.area);
  return record;
}

IndexImage OldIndex(const std::vector<Row>& rows) {
  IndexImage image{RecordOf({"   0", ' ', "  ", 'H'})};
  for (const Row& row : rows) image.bytes += RecordOf(row);
  return image;
}

// The new index the pass writes when it keeps `kept`.
IndexImage NewIndex(const IndexImage& old_index, const KeptRecords& kept) {
  IndexImage image{old_index.bytes.substr(0, 256)};
  image.bytes.replace(0, 4, "   0");
  for (std::size_t k = 0; k < kept.size(); ++k) {
    std::string record(old_index.Record(kept[k]));
    const std::string number = std::to_string(k + 1);
    record.replace(0, 4, std::string(4 - number.size(), ' ') + number);
    image.bytes += record;
  }
  return image;
}

// The renumbering example's store: 1, 3 (dead), 4 (data missing), 6, 7.
const std::vector<Row> kExample = {{"   1", '1', " 0", 'a'},
                                   {"   3", '0', " 1", 'b'},
                                   {"   4", '1', " 0", 'c'},
                                   {"   6", '1', " 1", 'd'},
                                   {"   7", '1', " 0", 'e'}};

TEST(PlanRebuildTest, TheExampleReadsBackAsThePassWroteIt) {
  const IndexImage old_index = OldIndex(kExample);
  const KeptRecords kept = {2, 5, 6};
  const AreaLines lines = PlanLines(old_index, kept);
  EXPECT_EQ(lines[0], (std::vector<Text>{"DEL 4.KPX", "DEL 3.KPX", "REN 7.KPX 3.KPX"}));
  EXPECT_EQ(lines[1], (std::vector<Text>{"DEL 3.KPX", "DEL 2.KPX", "REN 6.KPX 2.KPX"}));
  EXPECT_TRUE(lines[2].empty());

  const IndexImage new_index = NewIndex(old_index, kept);
  EXPECT_TRUE(IsNewIndexOf(new_index, old_index, kept));
  const KeptReading reading = ReadKept(new_index, old_index);
  EXPECT_EQ(reading.kind, KeptReading::Kind::kUnique);
  EXPECT_EQ(reading.first, kept);
  EXPECT_EQ(KeptFromLines(old_index, lines), kept);
  EXPECT_EQ(NewIndexAreas(new_index), (std::vector<int>{0, 1, 0}));
}

TEST(PlanRebuildTest, WhatDoesNotAgreeIsTold) {
  const IndexImage old_index = OldIndex(kExample);
  const KeptRecords kept = {2, 5, 6};
  const IndexImage new_index = NewIndex(old_index, kept);

  AreaLines changed = PlanLines(old_index, kept);
  changed[0][2] = "REN 7.KPX 4.KPX";
  EXPECT_FALSE(KeptFromLines(old_index, changed).has_value());
  AreaLines extra = PlanLines(old_index, kept);
  extra[0].insert(extra[0].begin(), "DEL 1.KPX");  // a kept entry's file
  EXPECT_FALSE(KeptFromLines(old_index, extra).has_value());

  IndexImage other_fields = new_index;
  other_fields.bytes[256 * 2 + 50] ^= 1;
  EXPECT_FALSE(IsNewIndexOf(other_fields, old_index, kept));
  EXPECT_EQ(ReadKept(other_fields, old_index).kind, KeptReading::Kind::kNoMatch);
  IndexImage misnumbered = new_index;
  misnumbered.bytes[256 * 2 + 3] = '5';
  EXPECT_EQ(ReadKept(misnumbered, old_index).kind, KeptReading::Kind::kNoMatch);
  EXPECT_FALSE(NewIndexAreas(misnumbered).has_value());
  // A dead record cannot have been kept.
  EXPECT_EQ(ReadKept(NewIndex(old_index, {2, 3}), old_index).kind, KeptReading::Kind::kNoMatch);
}

// Two live records whose carried fields are equal, one of them kept: the
// new index does not tell which.
TEST(PlanRebuildTest, RecordsWithEqualFieldsAreAmbiguous) {
  const IndexImage old_index =
      OldIndex({{"   1", '1', " 0", 'a'}, {"   2", '1', " 0", 'x'}, {"   3", '1', " 0", 'x'}});
  const KeptReading reading = ReadKept(NewIndex(old_index, {2, 3}), old_index);
  EXPECT_EQ(reading.kind, KeptReading::Kind::kAmbiguous);
  EXPECT_EQ(reading.first, (KeptRecords{2, 3}));
  EXPECT_EQ(reading.last, (KeptRecords{2, 4}));
}

// Whatever records a sort kept, its lines give them back, and its new
// index reads as them where no two records share their fields.
TEST(PlanRebuildTest, AnyKeptSetReadsBackFromItsLinesAndItsIndex) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<Row> rows;
    int number = 0;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      number += 1 + static_cast<int>(random() % 3);
      const std::string text = std::to_string(number);
      rows.push_back({std::string(4 - text.size(), ' ') + text, random() % 5 == 0 ? '0' : '1',
                      " " + std::to_string(random() % 4), static_cast<char>('A' + i)});
    }
    const IndexImage old_index = OldIndex(rows);
    KeptRecords kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].status == '1' && rows[i].area != " 3" && random() % 3 != 0)
        kept.push_back(static_cast<std::uint32_t>(i + 2));
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(KeptFromLines(old_index, PlanLines(old_index, kept)), kept);
    const KeptReading reading = ReadKept(NewIndex(old_index, kept), old_index);
    EXPECT_EQ(reading.kind, KeptReading::Kind::kUnique);
    EXPECT_EQ(reading.first, kept);
  }
}

}  // namespace
}  // namespace dorozov
