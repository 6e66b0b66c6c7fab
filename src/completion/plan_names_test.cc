#include "completion/plan_names.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dorozov {
namespace {

using namespace std::string_literals;

// Names that differ in one byte at either end, in length alone (prefixes,
// the word boundaries at 8 and 16 bytes), in case, and names with NUL, high
// bytes and Shift-JIS pairs whose second byte is 5Ch.
const std::vector<std::string> kNames = {
    "",
    "A",
    "a",
    "AB",
    "BA",
    "1.KPX",
    "10.KPX",
    "1.KPY",
    "2.KPX",
    "1234567",
    "12345678",
    "123456789",
    "12345679",
    "02345678",
    "123456781",
    "1234567812345678",
    "1234567812345679",
    "12345678123456781",
    "\0"s,
    "\0\0"s,
    "A\0"s,
    "\xff",
    "\xff\xff",
    "\x81\x5c",
    "\x83\x5c.KPX",
    "\x83\x5d.KPX",
    "ABCDEFGH.KPX",
    "ABCDEFGH.KPXX",
};

TEST(PlanNameTableTest, FindsEachNameItWasGivenAndNoOther) {
  PlanNameTable<int> table(kNames.size());
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    EXPECT_EQ(table.Find(kNames[i]), nullptr) << i;
    const auto [value, added] = table.TryEmplace(kNames[i], static_cast<int>(i));
    EXPECT_TRUE(added) << i;
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, static_cast<int>(i));
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const int* found = table.Find(kNames[i]);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, static_cast<int>(i)) << i;
    // A name held already keeps its value, even in a table that is full.
    const auto [value, added] = table.TryEmplace(kNames[i], -1);
    EXPECT_FALSE(added) << i;
    EXPECT_EQ(value, found) << i;
    EXPECT_EQ(*value, static_cast<int>(i)) << i;
    // Changes through the value found stay with the name.
    *value += 1000;
    EXPECT_EQ(*table.Find(kNames[i]), static_cast<int>(i) + 1000);
  }
  for (const std::string& absent :
       {"B"s, "1.kpx"s, "123456"s, "1234567812345"s, "\0\0\0"s, "\x81\x5d"s, "ABCDEFGH.KP"s})
    EXPECT_EQ(table.Find(absent), nullptr) << absent;
}

// Tables of every size up to a few thousand names, full to the count they
// were made for: every name is found with its own value, and one name more
// is refused.
TEST(PlanNameTableTest, HoldsAsManyNamesAsItWasMadeFor) {
  for (const std::size_t most : {0u, 1u, 2u, 7u, 8u, 9u, 100u, 4096u, 5000u}) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < most; ++i) names.push_back(std::to_string(i * 3) + ".KPX");
    PlanNameTable<std::size_t> table(most);
    for (std::size_t i = 0; i < most; ++i) ASSERT_TRUE(table.TryEmplace(names[i], i).second);
    for (std::size_t i = 0; i < most; ++i) {
      const std::size_t* found = table.Find(names[i]);
      ASSERT_NE(found, nullptr) << most << " " << i;
      ASSERT_EQ(*found, i) << most;
      ASSERT_EQ(table.Find(std::to_string(i * 3 + 1) + ".KPX"), nullptr) << most << " " << i;
    }
    EXPECT_THROW(table.TryEmplace("1.KP", 0), std::length_error) << most;
    EXPECT_EQ(table.Find("1.KP"), nullptr) << most;
  }
}

}  // namespace
}  // namespace dorozov
