#include "files/open_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "host/posix_env.h"
#include "testing/error_code.h"
#include "testing/fault_env.h"
#include "testing/test_temp_dir.h"

namespace dorozov {
namespace {

constexpr std::size_t kRecord = 256;

// Record `n` (from 1) of a file whose every record is filled with one
// letter, from 'a' on.
std::string Records(std::size_t first, std::size_t count, char base = 'a') {
  std::string bytes;
  for (std::size_t n = first; n < first + count; ++n)
    bytes += std::string(kRecord, static_cast<char>(base + (n - 1) % 26));
  return bytes;
}

// Equal bytes; otherwise the sizes and the first offset where they differ,
// instead of both files in full.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first apart at offset " << at;
}

// A record file on the disk under a FaultEnv that counts the reads and
// writes that reach the system.
class RecordFileFixture {
 public:
  explicit RecordFileFixture(const std::string& content, OpenMode mode = OpenMode::kRecordReadWrite)
      : path_(dir_ / "FILES.TMP") {
    WriteHostFile(path_, content);
    env_.Observe([this](const EnvCallInfo& info) {
      if (info.call == EnvCall::kRead) ++reads_;
      if (info.call == EnvCall::kWrite) ++writes_;
    });
    Env::File file = 0;
    const unsigned flags = mode == OpenMode::kRecordRead ? Env::kRead : Env::kRead | Env::kWrite;
    EXPECT_EQ(env_.Open(Env::kByPath, path_, flags, file), 0);
    EntryStat info;
    EXPECT_EQ(env_.StatFile(file, info), 0);
    file_ = std::make_unique<OpenFile>(env_, file, mode, info);
  }

  OpenFile& file() { return *file_; }
  FaultEnv& env() { return env_; }
  std::string OnDisk() const { return ReadHostFile(path_); }
  int reads() const { return reads_; }
  int writes() const { return writes_; }

  // The next `size` bytes, as many as Read gives.
  std::string Read(std::size_t size) {
    std::string bytes(size, '\0');
    bytes.resize(file_->Read(bytes.data(), size));
    return bytes;
  }

 private:
  TestTempDir dir_;
  std::string path_;
  FaultEnv env_{PosixEnv::Instance()};
  std::unique_ptr<OpenFile> file_;
  int reads_ = 0;
  int writes_ = 0;
};

// The system sees a read per window of 64 KiB and a write per buffer of
// appended records, instead of one per record.
TEST(OpenFileRecordTest, RecordsMoveInWholeBuffers) {
  constexpr std::size_t kCount = 300;  // more than one buffer of records
  const std::size_t per_buffer = kFileBufferSize / kRecord;
  {
    RecordFileFixture f(Records(1, kCount));
    for (std::size_t n = 1; n <= kCount; ++n)
      ASSERT_TRUE(SameBytes(f.Read(kRecord), Records(n, 1))) << n;
    // A window each, and the second's short read is told from the end by
    // one more.
    EXPECT_EQ(f.reads(), 3);
    EXPECT_EQ(f.Read(kRecord), "");
  }
  {
    RecordFileFixture f("");
    for (std::size_t n = 1; n <= kCount; ++n) f.file().Write(Records(n, 1));
    EXPECT_EQ(f.writes(), 1);  // the first buffer, when record 257 did not fit
    EXPECT_TRUE(SameBytes(f.OnDisk(), Records(1, per_buffer)));
    EXPECT_EQ(f.file().Length(), kCount * kRecord);
    f.file().Close();
    EXPECT_EQ(f.writes(), 2);
    EXPECT_TRUE(SameBytes(f.OnDisk(), Records(1, kCount)));
  }
}

// One step on a record file and on a plain model of it; every read and
// length must agree with the model, and so must the file after Close.
struct Step {
  enum Kind { kSeek, kWrite, kRead, kLength } kind;
  std::uint64_t at = 0;  // kSeek: the position; kWrite, kRead: the size
  char fill = 'x';       // kWrite
};

class Model {
 public:
  explicit Model(std::string bytes) : bytes_(std::move(bytes)) {}
  void Seek(std::uint64_t at) { position_ = at; }
  void Write(const std::string& data) {
    if (bytes_.size() < position_ + data.size()) bytes_.resize(position_ + data.size(), '\0');
    bytes_.replace(position_, data.size(), data);
    position_ += data.size();
  }
  std::string Read(std::size_t size) {
    const std::string data = position_ < bytes_.size() ? bytes_.substr(position_, size) : "";
    position_ += data.size();
    return data;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
};

// Runs `steps` on a file and its model, both starting as `content`.
void RunAgainstModel(const std::string& name, const std::string& content,
                     const std::vector<Step>& steps) {
  RecordFileFixture f(content);
  Model model(content);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    switch (step.kind) {
      case Step::kSeek:
        f.file().Seek(step.at);
        model.Seek(step.at);
        break;
      case Step::kWrite: {
        const std::string data(step.at, step.fill);
        f.file().Write(data);
        model.Write(data);
        break;
      }
      case Step::kRead:
        ASSERT_TRUE(SameBytes(f.Read(step.at), model.Read(step.at))) << name << ", step " << i;
        break;
      case Step::kLength:
        ASSERT_EQ(f.file().Length(), model.bytes().size()) << name << ", step " << i;
        break;
    }
  }
  f.file().Close();
  EXPECT_TRUE(SameBytes(f.OnDisk(), model.bytes())) << name;
}

TEST(OpenFileRecordTest, ReadsLengthsAndTheFileAgreeWithEveryWrite) {
  const std::string three = Records(1, 3);
  const std::uint64_t end = three.size();
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a read after a rewrite in the window sees it",
       {{Step::kRead, kRecord},
        {Step::kWrite, kRecord, 'W'},
        {Step::kSeek, kRecord},
        {Step::kRead, kRecord},
        {Step::kSeek, 0},
        {Step::kRead, 3 * kRecord}}},
      {"appended records read back before the close",
       {{Step::kRead, 3 * kRecord},
        {Step::kWrite, kRecord, 'P'},
        {Step::kWrite, kRecord, 'Q'},
        {Step::kLength},
        {Step::kSeek, 0},
        {Step::kRead, 5 * kRecord},
        {Step::kRead, kRecord}}},
      {"the first record rewritten after the appended ones",
       {{Step::kSeek, end},
        {Step::kWrite, kRecord, 'P'},
        {Step::kWrite, kRecord, 'Q'},
        {Step::kSeek, 0},
        {Step::kWrite, kRecord, 'H'},
        {Step::kLength},
        {Step::kSeek, end + 2 * kRecord},
        {Step::kWrite, kRecord, 'R'},
        {Step::kSeek, 0},
        {Step::kRead, 6 * kRecord}}},
      {"a write beyond the end leaves zeros between",
       {{Step::kSeek, end},
        {Step::kWrite, kRecord, 'P'},
        {Step::kSeek, end + 3 * kRecord},
        {Step::kWrite, kRecord, 'Z'},
        {Step::kLength},
        {Step::kSeek, end},
        {Step::kRead, 5 * kRecord}}},
      {"a write larger than the buffer, then appends",
       {{Step::kSeek, end},
        {Step::kWrite, kFileBufferSize + kRecord, 'B'},
        {Step::kWrite, kRecord, 'C'},
        {Step::kLength},
        {Step::kSeek, kRecord},
        {Step::kRead, kFileBufferSize + 3 * kRecord}}},
  };
  for (const Case& c : cases) RunAgainstModel(c.name, three, c.steps);
}

// Seeks, reads and writes of every size around the buffer's, in a seeded
// order, against the model.
TEST(OpenFileRecordTest, AnyMixOfTransfersAgreesWithTheModel) {
  std::mt19937 random(20261221);
  const std::size_t sizes[] = {1,
                               100,
                               kRecord,
                               3 * kRecord,
                               kFileBufferSize - kRecord,
                               kFileBufferSize,
                               kFileBufferSize + 1,
                               2 * kFileBufferSize};
  for (int round = 0; round < 20; ++round) {
    std::vector<Step> steps;
    std::uint64_t length = 40 * kRecord;
    for (int i = 0; i < 60; ++i) {
      const std::size_t size = sizes[random() % std::size(sizes)];
      switch (random() % 5) {
        case 0:
          steps.push_back({Step::kSeek, random() % (length + 2 * kRecord)});
          break;
        case 1:
          steps.push_back({Step::kSeek, length});  // the end, to append
          break;
        case 2:
          steps.push_back({Step::kWrite, size, static_cast<char>('A' + random() % 26)});
          length += size;  // at most: the bound for the next seek
          break;
        case 3:
          steps.push_back({Step::kRead, size});
          break;
        default:
          steps.push_back({Step::kLength});
      }
    }
    RunAgainstModel("round " + std::to_string(round), Records(1, 40), steps);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The file takes bytes up to a size and no further, as a full disk does:
// the gathered records fail at whichever call hands them over, with 61,
// and the file keeps whole records, its old ones unchanged.
TEST(OpenFileRecordTest, AFullDiskRaises61AndLeavesWholeRecords) {
  const std::size_t per_buffer = kFileBufferSize / kRecord;
  struct Case {
    std::string name;
    std::size_t existing;  // records in the file before
    std::uint64_t limit;
    // The calls after the appends; the one expected to raise 61.
    std::function<void(RecordFileFixture&)> then;
    std::size_t appended;  // records appended before `then`
    std::string expected;  // the file afterwards
    bool closes = false;   // `then` is the Close
  };
  const auto close = [](RecordFileFixture& f) { f.file().Close(); };
  const Case cases[] = {
      {"the last records, at Close", 0, 3 * kRecord - 1, close, 3, "", true},
      {"a full buffer, at the write that overflows it", 0, kFileBufferSize + 100,
       [](RecordFileFixture& f) { f.file().Write(Records(2 * per_buffer + 1, 1)); }, 2 * per_buffer,
       Records(1, per_buffer)},
      {"before a rewrite of an old record", 2, 3 * kRecord,
       [](RecordFileFixture& f) {
         f.file().Seek(0);
         f.file().Write(std::string(kRecord, 'N'));
       },
       2, Records(1, 2)},
      {"before a read", 2, 3 * kRecord,
       [](RecordFileFixture& f) {
         f.file().Seek(0);
         f.Read(kRecord);
       },
       2, Records(1, 2)},
      {"a write beyond the end, at once", 2, 10 * kRecord,
       [](RecordFileFixture& f) {
         f.file().Seek(9 * kRecord + 1);
         f.file().Write(std::string(kRecord, 'F'));
       },
       0, Records(1, 2)},
  };
  for (const Case& c : cases) {
    RecordFileFixture f(Records(1, c.existing));
    f.env().LimitFileSize(c.limit);
    f.file().Seek(c.existing * kRecord);
    for (std::size_t n = 1; n <= c.appended; ++n) f.file().Write(Records(c.existing + n, 1));
    EXPECT_EQ(ErrorCodeOf([&] { c.then(f); }), kDiskFull) << c.name;
    EXPECT_TRUE(SameBytes(f.OnDisk(), c.expected)) << c.name;
    if (c.closes) continue;
    EXPECT_EQ(f.file().Length(), c.expected.size()) << c.name;
    // The failed records are gone for good: nothing is left to raise again.
    f.env().LimitFileSize(std::nullopt);
    EXPECT_EQ(ErrorCodeOf([&] { f.file().Close(); }), 0) << c.name;
    EXPECT_TRUE(SameBytes(f.OnDisk(), c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace dorozov
