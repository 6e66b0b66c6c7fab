#include "files/name_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace dorozov {
namespace {

// Random assignments and erasures over a few hundred names, checked after
// every step against a plain map: moving the last entry into an erased one's
// place, the gone slots left on the way to others, and the growth of the
// table must never lose, keep or mix up a name.
TEST(NameTableTest, AgreesWithAPlainMapThroughAnyChanges) {
  std::mt19937 random(3);
  NameTable<int> table;
  std::map<std::string, int> model;
  for (int step = 0; step < 20000; ++step) {
    const std::string name = std::to_string(random() % 400) + ".KPX";
    if (random() % 3 == 0) {
      table.Erase(name);
      model.erase(name);
    } else {
      const int value = static_cast<int>(random() % 1000);
      table.Assign(name, value);
      model[name] = value;
    }
    ASSERT_EQ(table.size(), model.size()) << step;
    const std::string probe = std::to_string(random() % 400) + ".KPX";
    const int* found = table.Find(probe);
    auto expected = model.find(probe);
    ASSERT_EQ(found != nullptr, expected != model.end()) << step << " " << probe;
    if (found != nullptr) {
      ASSERT_EQ(*found, expected->second) << step << " " << probe;
    }
  }
  for (const auto& [name, value] : model) {
    ASSERT_NE(table.Find(name), nullptr) << name;
    EXPECT_EQ(*table.Find(name), value) << name;
  }
  table.Clear();
  EXPECT_EQ(table.Find(model.begin()->first), nullptr);
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace dorozov
