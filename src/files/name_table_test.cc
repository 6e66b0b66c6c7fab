#include "files/name_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace dorozov {
namespace {

// Random assignments and takings over a few hundred names, checked after
// every step against a plain map: moving the last entry into an erased one's
// place, the gone slots left on the way to others, and the growth of the
// table must never lose, keep or mix up a name.
void AgreeWithAPlainMap(NameTable<int>& table, const std::function<std::string(unsigned)>& name_of,
                        std::mt19937& random) {
  std::map<std::string, int> model;
  for (int step = 0; step < 20000; ++step) {
    const std::string name = name_of(static_cast<unsigned>(random() % 400));
    if (random() % 3 == 0) {
      // Taking a name gives what it held, as erasing it from the map would.
      const std::optional<int> taken = table.Take(name);
      auto held = model.find(name);
      ASSERT_EQ(taken.has_value(), held != model.end()) << step << " " << name;
      if (taken) {
        ASSERT_EQ(*taken, held->second) << step << " " << name;
        model.erase(held);
      }
    } else {
      const int value = static_cast<int>(random() % 1000);
      table.Assign(name, value);
      model[name] = value;
    }
    ASSERT_EQ(table.size(), model.size()) << step;
    const std::string probe = name_of(static_cast<unsigned>(random() % 400));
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

// Names of every length up to 40 bytes, so that names are hashed through
// each way a word is read, and names that differ in one byte only.
std::string AnyLength(unsigned n) {
  std::string name(n % 41, 'A');
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('A' + (n + i) % 7);
  return name + static_cast<char>('0' + n % 10);
}

TEST(NameTableTest, AgreesWithAPlainMapThroughAnyChanges) {
  const std::function<std::string(unsigned)> shapes[] = {
      [](unsigned n) { return std::to_string(n) + ".KPX"; },
      AnyLength,
  };
  for (const auto& name_of : shapes) {
    std::mt19937 random(3);
    NameTable<int> table;
    AgreeWithAPlainMap(table, name_of, random);
    // Cleared, the table keeps its slots; filled again it must hold only
    // what it is given from then on.
    AgreeWithAPlainMap(table, name_of, random);
  }
}

}  // namespace
}  // namespace dorozov
