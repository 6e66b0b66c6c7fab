// Malformed stores through the built program: each ends with a clear
// report or a correct compaction, never a crash or a hang, and a fatal
// report leaves FILES.DAT and every data file byte for byte as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "testing/fault_run.h"
#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

// The three ends a run may have. kFatal wants exit code 255, a fatal report and untouched store
// files; kQuiet wants exit code 0, no fatal report and the same untouched files; kCompacts wants
// exit code 0, an index of the stated size and no FILES.TMP left behind.
enum class Outcome { kFatal, kQuiet, kCompacts };

struct BadInput {
  std::string name;
  // Damages a freshly built store in place. It runs before the first snapshot, so the damage
  // itself never counts as a change made by the program.
  std::function<void(const TempDir&)> spoil;
  Outcome outcome;
  std::string message;         // kFatal: the report's message, or empty for any
  std::uint64_t index_size{};  // kCompacts: FILES.DAT afterwards
};

// The same seed gives the same bytes on each run, so a failure can be repeated. Bytes in `avoid`
// are drawn and dropped, which keeps the size exact; avoiding "*" means no "***" marker line can
// turn up by chance.
std::string RandomBytes(std::size_t size, std::uint32_t seed, const std::string& avoid = "") {
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) {
    const char c = static_cast<char>(random() % 256);
    if (avoid.find(c) == std::string::npos) bytes.push_back(c);
  }
  return bytes;
}

// The index records of the store, each changed by `change`.
void ChangeRecords(const TempDir& dir,
                   const std::function<void(std::string&, std::size_t)>& change) {
  std::string index = ReadFileBytes(dir / "SYS/FILES.DAT");
  for (std::size_t r = 0; r * 256 < index.size(); ++r) {
    std::string record = index.substr(r * 256, 256);
    // Records are counted from 1 here. Record 1 comes before the entries, so entry n is record n +
    // 1: r == 3 is entry 2 and r == 4 is entry 3.
    change(record, r + 1);
    // `change` should keep the record's length: a longer record would overwrite the start of the
    // next one, and a shorter one would leave its old tail in place.
    index.replace(r * 256, record.size(), record);
  }
  WriteFileBytes(dir / "SYS/FILES.DAT", index);
}

// Overwrites bytes from a zero-based offset. The record keeps its length as long as the text ends
// within it.
void SetField(std::string& record, std::size_t offset, const std::string& text) {
  record.replace(offset, text.size(), text);
}

// The settings text with slot 4 (SystemDir) given `value`.
std::string ConfigWithSystemDir(const std::string& value) {
  // Everything else stays at the StoreSpec defaults, which the test's own store also uses apart
  // from its entries.
  StoreSpec store;
  store.system_dir = value;
  return ConfigText(store);
}

// The data files and the index: what a fatal stop must leave alone.
std::map<std::string, std::string> StoreFiles(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : SnapshotTree(root)) {
    // Other files, such as CONFIG.DAT or scratch files, are left out and may differ between
    // snapshots. A file that is missing both times compares equal, which the cases that remove a
    // directory rely on.
    if (path == "SYS/FILES.DAT" || path.ends_with(".KPX")) files[path] = bytes;
  }
  return files;
}

TEST(BadInputTest, MalformedStoresEndCleanly) {
  // Longer than kTextLimit, 32767 bytes, so a single line read from it goes past the limit.
  const std::string long_line(40000, 'A');
  const std::vector<BadInput> cases = {
      {"CONFIG.DAT empty", [](const TempDir& d) { WriteFileBytes(d / "CONFIG.DAT", ""); },
       Outcome::kFatal, "Input past end of file"},
      {"CONFIG.DAT binary garbage",
       [](const TempDir& d) { WriteFileBytes(d / "CONFIG.DAT", RandomBytes(4096, 1, "*")); },
       Outcome::kFatal, "Input past end of file"},
      {"CONFIG.DAT garbage after the markers",
       [](const TempDir& d) {
         WriteFileBytes(d / "CONFIG.DAT", "***\r\n***\r\n" + RandomBytes(4096, 2));
       },
       Outcome::kFatal, ""},
      {"CONFIG.DAT line of 40,000 bytes before the markers",
       [&](const TempDir& d) {
         // The intact settings follow the long line, so the run has to get past that line before
         // it can find the markers.
         WriteFileBytes(d / "CONFIG.DAT", long_line + "\r\n" + ReadFileBytes(d / "CONFIG.DAT"));
       },
       Outcome::kFatal, ""},
      {"CONFIG.DAT value of 40,000 bytes",
       [&](const TempDir& d) {
         WriteFileBytes(d / "CONFIG.DAT", ConfigWithSystemDir("C:\\" + long_line));
       },
       Outcome::kFatal, ""},
      {"SystemDir holding a control character",
       [](const TempDir& d) {
         WriteFileBytes(d / "CONFIG.DAT", ConfigWithSystemDir("C:\\S\x01YS"));
       },
       Outcome::kFatal, "Bad file name"},
      {"SystemDir holding a line feed",
       [](const TempDir& d) { WriteFileBytes(d / "CONFIG.DAT", ConfigWithSystemDir("C:\\S\nYS")); },
       Outcome::kFatal, "Bad file name"},
      {"SystemDir holding an escape sequence",
       [](const TempDir& d) {
         WriteFileBytes(d / "CONFIG.DAT", ConfigWithSystemDir("C:\\SYS\x1b[2J"));
       },
       Outcome::kFatal, ""},
      {"FILES.DAT empty", [](const TempDir& d) { WriteFileBytes(d / "SYS/FILES.DAT", ""); },
       Outcome::kQuiet},
      {"FILES.DAT of 1 byte", [](const TempDir& d) { fs::resize_file(d / "SYS/FILES.DAT", 1); },
       Outcome::kQuiet},
      {"FILES.DAT of 512 bytes",
       [](const TempDir& d) { fs::resize_file(d / "SYS/FILES.DAT", 512); }, Outcome::kQuiet},
      {"FILES.DAT of 513 bytes",
       [](const TempDir& d) { fs::resize_file(d / "SYS/FILES.DAT", 513); }, Outcome::kCompacts, "",
       512},
      {"FILES.DAT of 1,000 bytes",
       [](const TempDir& d) { fs::resize_file(d / "SYS/FILES.DAT", 1000); }, Outcome::kCompacts, "",
       512},
      {"FILES.DAT of random records",
       [](const TempDir& d) { WriteFileBytes(d / "SYS/FILES.DAT", RandomBytes(256 * 12, 3)); },
       Outcome::kFatal, ""},
      {"entry records of random bytes",
       [](const TempDir& d) {
         ChangeRecords(d, [](std::string& record, std::size_t r) {
           // Record 1 stays whole, so the damage is met in the entries. Seeding with the record
           // number gives each entry different bytes that are the same on every run.
           if (r > 1) record = RandomBytes(256, static_cast<std::uint32_t>(r));
         });
       },
       Outcome::kFatal, ""},
      {"entry number 9E99",
       [](const TempDir& d) {
         ChangeRecords(d, [](std::string& record, std::size_t r) {
           // This is entry 2, which is already dead: a bad number has to stop the run there too.
           if (r == 3) SetField(record, 0, "9E99");
         });
       },
       Outcome::kFatal, ""},
      {"entry number &HFFFF in its four bytes",
       [](const TempDir& d) {
         ChangeRecords(d, [](std::string& record, std::size_t r) {
           // The field has room for four characters, so only the first four of "&HFFFF" go in;
           // more would spill into the next field.
           if (r == 3) SetField(record, 0, "&HFF");
         });
       },
       Outcome::kFatal, ""},
      {"entry number of NUL bytes",
       [](const TempDir& d) {
         ChangeRecords(d, [](std::string& record, std::size_t r) {
           // Built by count because a literal of NULs would convert to an empty string and change
           // nothing.
           if (r == 3) SetField(record, 0, std::string(4, '\0'));
         });
       },
       Outcome::kFatal, ""},
      {"status and area of NUL bytes",
       [](const TempDir& d) {
         ChangeRecords(d, [](std::string& record, std::size_t r) {
           // Entry 1 dead; entry 3 moves to area 0, where it has no data file.
           if (r == 2) SetField(record, 59, std::string(1, '\0'));
           if (r == 4) SetField(record, 103, std::string(2, '\0'));
         });
       },
       Outcome::kCompacts, "", 256 * 3},
      {"area code &HFFFF",
       [](const TempDir& d) {
         ChangeRecords(d, [](std::string& record, std::size_t r) {
           // Entry 3 again. The expected 256 * 4 bytes are record 1 and three entries: five less
           // the dead entry 2 and this one.
           if (r == 4) SetField(record, 103, "&H");
         });
       },
       Outcome::kCompacts, "", 256 * 4},
      {"area code 9E99",
       [](const TempDir& d) {
         ChangeRecords(d, [](std::string& record, std::size_t r) {
           if (r == 4) SetField(record, 103, "9E");
         });
       },
       Outcome::kCompacts, "", 256 * 4},
      {"area directory that is a file",
       [](const TempDir& d) {
         fs::remove_all(d / "AREA1");
         WriteFileBytes(d / "AREA1", "not a directory");
       },
       Outcome::kFatal, "Path not found"},
      {"system directory that is a file",
       [](const TempDir& d) {
         // The index goes with the directory, so both snapshots hold only the data files.
         fs::remove_all(d / "SYS");
         WriteFileBytes(d / "SYS", "not a directory");
       },
       Outcome::kFatal, "Path not found"},
      {"data file that is a directory",
       [](const TempDir& d) {
         fs::remove(d / "AREA0/1.KPX");
         fs::create_directory(d / "AREA0/1.KPX");
       },
       Outcome::kFatal, ""},
      {"FILES.DAT that is a directory",
       [](const TempDir& d) {
         fs::remove(d / "SYS/FILES.DAT");
         fs::create_directory(d / "SYS/FILES.DAT");
       },
       Outcome::kFatal, "Path/File access error"},
  };
  // Five entries in areas 0, 1, 2, 0, 1; entry 2 dead.
  StoreSpec store;
  // The numbers are padded to the width of their fields, four characters and two.
  store.entries = {{.entry_number = "   1", .area = " 0"},
                   {.entry_number = "   2", .status = "0", .area = " 1"},
                   {.entry_number = "   3", .area = " 2"},
                   {.entry_number = "   4", .area = " 0"},
                   {.entry_number = "   5", .area = " 1"}};
  for (const BadInput& c : cases) {
    // A new directory for each case, so no damage carries over to the next.
    TempDir dir;
    BuildStore(dir.path(), store);
    c.spoil(dir);
    // Taken after the damage: the program must preserve the store as it found it, not as it was
    // built.
    const auto before = StoreFiles(dir.path());
    ProgramResult result =
        RunHeadless({.directory = dir.path(), .input = "Y\n", .timeout_seconds = 20});
    const auto after = StoreFiles(dir.path());
    // Ends the whole test, leaving later cases unrun, whereas the EXPECT checks below let the loop
    // go on.
    ASSERT_NE(result.exit_code, -1) << c.name << ": killed or hung\n" << result.errors;
    // Sanitizer builds write these words to the error stream; a run can print them and still end
    // with the expected exit code.
    EXPECT_TRUE(result.errors.find("runtime error") == std::string::npos &&
                result.errors.find("Sanitizer") == std::string::npos)
        << c.name << "\n"
        << result.errors;
    switch (c.outcome) {
      case Outcome::kFatal:
        EXPECT_EQ(result.exit_code, 255) << c.name << "\n" << result.output;
        EXPECT_TRUE(HasFatalReport(result.output, c.message)) << c.name << "\n" << result.output;
        EXPECT_EQ(after, before) << c.name << ": the store changed";
        break;
      case Outcome::kQuiet:
        EXPECT_EQ(result.exit_code, 0) << c.name << "\n" << result.output;
        EXPECT_FALSE(HasFatalReport(result.output)) << c.name;
        EXPECT_EQ(after, before) << c.name << ": the store changed";
        break;
      case Outcome::kCompacts:
        EXPECT_EQ(result.exit_code, 0) << c.name << "\n" << result.output;
        // Compaction rewrites the store, so the snapshots are not compared here. A missing index
        // makes file_size throw, which also fails the test.
        EXPECT_EQ(fs::file_size(dir / "SYS/FILES.DAT"), c.index_size) << c.name;
        EXPECT_FALSE(fs::exists(dir / "SYS/FILES.TMP")) << c.name;
        break;
    }
  }
}

}  // namespace
}  // namespace dorozov::testing
