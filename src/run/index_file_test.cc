/*
 * Checks the record file class against in-memory files, and once against the disk. Most tests
 * build an IndexFixture, put known bytes in a file, open it and compare the buffer, the fields or
 * the resulting file with slices of those bytes. A counting layer between the index and the memory
 * files shows when a seek was made. The last test limits the file size instead, to force a short
 * write through the host file services.
 */
#include "run/index_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/run_error.h"
#include "files/host_file_services.h"
#include "files/open_file.h"
#include "host/posix_env.h"
#include "testing/error_code.h"
#include "testing/fault_env.h"
#include "testing/forwarding_file_services.h"
#include "testing/memory_files.h"
#include "testing/program_runner.h"
#include "testing/store_builder.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

// The file services with the seeks made through them counted.
class SeekCounting : public ForwardingFileServices {
 public:
  using ForwardingFileServices::ForwardingFileServices;
  int seeks = 0;

 protected:
  void Before(FileOperation operation, int, const Text&) override {
    if (operation == FileOperation::kSeek) ++seeks;
  }
};

// The order of the members matters: counted is built over files, and index over counted, so each
// must exist before the next.
struct IndexFixture {
  MemoryFiles files;
  SeekCounting counted{files};
  IndexFile index{counted, 2};
};

// The bytes climb from first through 50 values and start over. As 256 is not a multiple of 50,
// neighbouring records differ, and reading the wrong one of two shows up.
std::string Bytes(std::size_t count, char first) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(first + i % 50));
  return bytes;
}

TEST(IndexFileTest, MissingFileIsCreatedEmpty) {
  IndexFixture f;
  f.index.Open("C:\\FILES.DAT");
  EXPECT_EQ(f.index.Length(), 0u);
  EXPECT_EQ(f.index.RecordCount(), 0u);
  EXPECT_TRUE(f.index.OpenedForReadWrite());
  // Comparing with an empty text tells a file that was created from one that does not exist.
  EXPECT_EQ(f.files.FileBytes("C:\\FILES.DAT"), "");
}

TEST(IndexFileTest, LengthsAndRecordCounts) {
  // The sizes lie on both sides of record boundaries: 767 bytes hold two records and 255 bytes
  // over, and 2600 hold ten and 40 bytes over.
  const std::pair<std::size_t, std::uint32_t> cases[] = {{0, 0},   {255, 0}, {256, 1},  {513, 2},
                                                         {767, 2}, {768, 3}, {2600, 10}};
  for (auto [length, count] : cases) {
    IndexFixture f;
    f.files.AddFile("C:\\FILES.DAT", Bytes(length, 'A'));
    // The bare name has to reach the file that was added under C:\.
    f.index.Open("FILES.DAT");
    EXPECT_EQ(f.index.Length(), length);
    EXPECT_EQ(f.index.RecordCount(), count) << length;
  }
}

TEST(IndexFileTest, ReadsPastTheEndGiveZeroBytes) {
  IndexFixture f;
  std::string content = Bytes(300, 'A');
  f.files.AddFile("C:\\FILES.DAT", content);
  f.index.Open("FILES.DAT");
  f.index.ReadRecord(2);  // 44 bytes, then zeros
  std::string record(f.index.buffer().data(), 256);
  EXPECT_EQ(record, content.substr(256) + std::string(212, '\0'));
  // Record 7 starts at offset 1536, far beyond the 300 bytes, and still reads as zeros without an
  // error.
  f.index.ReadRecord(7);
  EXPECT_EQ(std::string(f.index.buffer().data(), 256), std::string(256, '\0'));
  EXPECT_EQ(f.index.FieldText(1), std::string(4, '\0'));
  EXPECT_EQ(ErrorCodeOf([&] { f.index.ReadRecord(0); }), kBadRecordNumber);
}

// Joining the fields in order must give back the start of the record, which fails on any gap,
// overlap or swapped entry in the field table.
TEST(IndexFileTest, FieldsCoverTheFirst115Bytes) {
  IndexFixture f;
  std::string content = Bytes(256, '0');
  f.files.AddFile("C:\\FILES.DAT", content);
  f.index.Open("FILES.DAT");
  f.index.ReadRecord(1);
  std::string joined;
  for (int k = 1; k <= kFieldCount; ++k) joined += f.index.FieldText(k);
  EXPECT_EQ(joined, content.substr(0, 115));
  EXPECT_EQ(f.index.FieldText(7), content.substr(59, 1));
  EXPECT_EQ(f.index.FieldText(14), content.substr(103, 2));
}

TEST(IndexFileTest, StoringTexts) {
  struct Case {
    bool right;
    std::string text;
    std::string field;
  };
  const Case cases[] = {{true, "0", "   0"},      {true, "12", "  12"},  {true, "1234", "1234"},
                        {true, "12345", "1234"},  {false, "12", "12  "}, {false, "", "    "},
                        {false, "123456", "1234"}};
  // One index serves all the cases, so each store must also overwrite what the previous one left,
  // padding included.
  IndexFixture f;
  f.index.Open("FILES.TMP");
  for (const Case& c : cases) {
    if (c.right) {
      f.index.StoreRight(1, c.text);
    } else {
      f.index.StoreLeft(1, c.text);
    }
    EXPECT_EQ(f.index.FieldText(1), c.field) << c.text;
    // Field 2 begins right after the four bytes of field 1, so a store that runs over would show
    // here first.
    EXPECT_EQ(f.index.FieldText(2), std::string(6, '\0')) << "the next field is untouched";
  }
}

// A run of fields is copied as one stretch: it must store what each field
// stored on its own does, and nothing beyond the run.
TEST(IndexFileTest, CopiedFieldsAsStoredOneByOne) {
  // The runs cover everything but the first field, a single field at either end, and a stretch in
  // the middle.
  const std::pair<int, int> runs[] = {
      {2, kFieldCount}, {1, 1}, {7, 14}, {kFieldCount, kFieldCount}};
  for (auto [first, last] : runs) {
    IndexFixture f;
    f.files.AddFile("C:\\FILES.DAT", Bytes(256, 'A'));
    f.index.Open("FILES.DAT");
    f.index.ReadRecord(1);
    // The two targets have their own file numbers, since all three files are open at once.
    IndexFile copied(f.files, 3);
    IndexFile stored(f.files, 4);
    copied.Open("COPIED.TMP");
    stored.Open("STORED.TMP");
    copied.CopyFields(f.index, first, last);
    for (int k = first; k <= last; ++k) stored.StoreLeft(k, f.index.FieldText(k));
    // Whole buffers are compared, so a byte changed outside the run fails as well.
    EXPECT_EQ(copied.buffer(), stored.buffer()) << first << " to " << last;
  }
}

TEST(IndexFileTest, FreshBufferWritesZeros) {
  IndexFixture f;
  f.index.Open("FILES.TMP");
  f.index.WriteRecord(1);
  // Field 6 is 35 bytes wide at offset 24, so the title is followed by 30 spaces. The other bytes
  // of the buffer are still the zeros from Open.
  f.index.StoreLeft(6, "title");
  f.index.WriteRecord(2);
  f.index.Close();
  std::string bytes = f.files.FileBytes("C:\\FILES.TMP").value_or("");
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(bytes.substr(0, 256), std::string(256, '\0'));
  EXPECT_EQ(bytes.substr(256 + 24, 35), "title" + std::string(30, ' '));
  EXPECT_EQ(bytes.substr(256 + 115), std::string(141, '\0'));
}

TEST(IndexFileTest, ConsecutiveRecordsAreNotRepositioned) {
  IndexFixture f;
  f.files.AddFile("C:\\FILES.DAT", Bytes(256 * 5, 'A'));
  f.index.Open("FILES.DAT");
  // Taken after Open, so that only seeks made by the reads are counted.
  const int seeks = f.counted.seeks;
  f.index.ReadRecord(2);
  f.index.ReadRecord(3);
  f.index.ReadRecord(4);
  // Only record 2 needs a seek, because the file stands at record 1 after Open; records 3 and 4
  // follow directly.
  EXPECT_EQ(f.counted.seeks, seeks + 1);
  // After record 4 the file stands at record 5, so going back costs one more seek.
  f.index.ReadRecord(2);
  EXPECT_EQ(f.counted.seeks, seeks + 2);
}

TEST(IndexFileTest, ScanVisitsCompleteRecordsAndLeavesTheFileToBeRepositioned) {
  IndexFixture f;
  std::string content = Bytes(256 * 300 + 40, 'A');  // more than one block, a partial tail
  f.files.AddFile("C:\\FILES.DAT", content);
  f.index.Open("FILES.DAT");
  // This leaves record 2 as the next one expected, which sets up the read after the scan.
  f.index.ReadRecord(1);
  std::string seen;
  std::uint32_t last = 0;
  f.index.ScanRecords([&](std::uint32_t r, std::string_view record) {
    EXPECT_EQ(r, last + 1);
    last = r;
    seen += record;
  });
  // The 300 records take two blocks, so the numbering has to carry on across them; the tail of 40
  // bytes is not visited.
  EXPECT_EQ(last, 300u);
  EXPECT_EQ(seen, content.substr(0, 256 * 300));
  EXPECT_EQ(std::string(f.index.buffer().data(), 256), content.substr(0, 256)) << "buffer kept";
  // Without the reset in ScanRecords this read would skip its seek and start from where the scan
  // stopped.
  f.index.ReadRecord(2);
  EXPECT_EQ(std::string(f.index.buffer().data(), 256), content.substr(256, 256));
}

// The checksum kept while records are written one after another is the
// file's own; any other way of writing (a record again, a gap, a file that
// was not empty) gives none.
TEST(IndexFileTest, ChecksumKeptWhileWritingInOrderIsTheFiles) {
  struct Case {
    const char* name;
    std::string before;                // the file's bytes at Open
    std::vector<std::int64_t> writes;  // records written, in this order
    bool kept;
  };
  // In the gap case record 3 starts at 512 while only 256 bytes have been written. In the last
  // case tracking is off from Open on, although record 2 directly follows the old content.
  const Case cases[] = {
      {"in order", "", {1, 2, 3}, true},
      {"nothing written", "", {}, true},
      {"a record again", "", {1, 2, 2}, false},
      {"a gap", "", {1, 3}, false},
      {"a file that was not empty", Bytes(256, 'A'), {2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexFixture f;
    f.files.AddFile("C:\\FILES.TMP", c.before);
    f.index.Open("C:\\FILES.TMP");
    for (std::int64_t n : c.writes) {
      // Each record number gives different bytes, so the checksum also depends on the order of the
      // records.
      f.index.StoreLeft(2, Bytes(10, static_cast<char>('a' + n)));
      f.index.WriteRecord(n);
    }
    const auto kept = f.index.WrittenInOrder();
    // The file is closed before its bytes are fetched, so the comparison is with the finished
    // file.
    f.index.Close();
    ASSERT_EQ(kept.has_value(), c.kept);
    if (kept) {
      const std::string bytes = f.files.FileBytes("C:\\FILES.TMP").value_or("");
      EXPECT_EQ(kept->first, bytes.size());
      EXPECT_EQ(kept->second, Crc32(0, bytes));
    }
  }
}

TEST(IndexFileTest, ReadOnlyIndexOpensForReading) {
  IndexFixture f;
  std::string content = Bytes(512, 'A');
  f.files.AddFile("C:\\FILES.DAT", content, /*read_only=*/true);
  f.index.Open("FILES.DAT");
  // This tells only that read-write access was refused; the read that follows shows that the mode
  // settled on can read.
  EXPECT_FALSE(f.index.OpenedForReadWrite());
  f.index.ReadRecord(2);
  EXPECT_EQ(std::string(f.index.buffer().data(), 256), content.substr(256));
}

TEST(IndexFileTest, OpenFailures) {
  IndexFixture f;
  f.files.AddDirectory("C:\\SUB");
  const std::pair<std::string, int> cases[] = {
      {"C:\\NOWHERE\\FILES.DAT", kPathNotFound},
      {"C:\\SUB", kPathFileAccessError},
      {"C:\\FI*.DAT", kBadFileName},
      {"C:\\FILES\x01.DAT", kBadFileName},
  };
  // The same index is used after each failure, which works because Open starts by closing its
  // number.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorCodeOf([&] { f.index.Open(c.first); }), c.second) << c.first;
  }
}

// On the disk: the records go to the system a buffer at a time, and the
// host layer takes only part of the second buffer, which the write of the
// record after it hands over.
TEST(IndexFileTest, ShortWriteClosesTheFileAndKeepsWholeRecords) {
  auto env = std::make_shared<FaultEnv>(PosixEnv::Instance());
  TempDir dir;
  HostFileSettings settings{.working_directory = dir.path()};
  settings.host_env = env;
  HostFileServices files(settings);
  IndexFile index{files, 2};
  index.Open("FILES.TMP");
  // This many records fill one buffer exactly.
  constexpr std::int64_t kPerBuffer = kFileBufferSize / kRecordLength;
  // The first buffer fits under the limit, and 100 bytes of the second do, which is less than one
  // record.
  env->LimitFileSize(kFileBufferSize + 100);
  // These writes fill two buffers and must all succeed; the failure may only appear at the next
  // one.
  for (std::int64_t n = 1; n <= 2 * kPerBuffer; ++n) index.WriteRecord(n);
  const int code = ErrorCodeOf([&] { index.WriteRecord(2 * kPerBuffer + 1); });
  // The limit is lifted before the checks.
  env->LimitFileSize(std::nullopt);
  EXPECT_EQ(code, kDiskFull);
  EXPECT_FALSE(files.IsOpen(2));
  // The 100 bytes that did fit must be gone again, leaving just the first buffer's records.
  EXPECT_EQ(fs::file_size(dir / "FILES.TMP"), kFileBufferSize);
}

}  // namespace
}  // namespace dorozov::testing
