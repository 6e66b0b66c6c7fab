#include "files/open_file_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "files/look_epoch.h"
#include "files/volume.h"
#include "host/posix_env.h"
#include "testing/error_code.h"
#include "testing/test_temp_dir.h"

namespace dorozov {
namespace {

// Files of one temporary directory, each opened for input as the table's
// entries hold them.
class OpenFileTableTest : public ::testing::Test {
 protected:
  // Opens `name` (made first) as an entry of `volume`; `info` gets its stat.
  OpenFileTable::Entry EntryOf(const std::string& name, Volume* volume, EntryStat& info) {
    const std::string path = dir_ / name;
    WriteHostFile(path, name);
    Env::File file = 0;
    EXPECT_EQ(env_.Open(Env::kByPath, path, Env::kRead, file), 0);
    EXPECT_EQ(env_.StatFile(file, info), 0);
    OpenFileTable::Entry entry;
    entry.volume = volume;
    entry.file = std::make_unique<OpenFile>(env_, file, OpenMode::kInput, info);
    return entry;
  }

  TestTempDir dir_;
  Env& env_ = PosixEnv::Instance();
  LookEpoch epoch_;
  // Two volumes of the one Env, told apart as the services tell drives
  // given Envs of their own.
  std::shared_ptr<Env> shared_env_{&env_, [](Env*) {}};
  Volume first_volume_{shared_env_, epoch_, std::nullopt, true};
  Volume second_volume_{shared_env_, epoch_, std::nullopt, true};
  Volume* first_ = &first_volume_;
  Volume* second_ = &second_volume_;
  OpenFileTable table_;
};

// The first and last file numbers, a number put again after its file was
// taken, and a file of another volume.
TEST_F(OpenFileTableTest, HoldingSeesExactlyTheFilesOpenNow) {
  EntryStat low;
  EntryStat high;
  EntryStat other;
  table_.Put(0, EntryOf("LOW", first_, low));
  table_.Put(OpenFileTable::kFileNumbers - 1, EntryOf("HIGH", first_, high));
  table_.Put(7, EntryOf("OTHER", second_, other));
  EXPECT_TRUE(table_.Holding(first_, low));
  EXPECT_TRUE(table_.Holding(first_, high));
  EXPECT_TRUE(table_.Holding(second_, other));
  EXPECT_FALSE(table_.Holding(second_, low));
  EXPECT_FALSE(table_.Holding(first_, other));

  OpenFileTable::Entry taken = table_.Take(OpenFileTable::kFileNumbers - 1);
  ASSERT_TRUE(taken.file);
  EXPECT_EQ(taken.file->inode(), high.inode);
  EXPECT_FALSE(table_.IsOpen(OpenFileTable::kFileNumbers - 1));
  EXPECT_FALSE(table_.Holding(first_, high));
  EXPECT_TRUE(table_.Holding(first_, low));

  table_.Take(0);
  table_.Put(0, EntryOf("AGAIN", first_, high));
  EXPECT_FALSE(table_.Holding(first_, low));
  EXPECT_TRUE(table_.Holding(first_, high));
  // An entry without a file leaves its number free.
  table_.Put(3, OpenFileTable::Entry{});
  EXPECT_FALSE(table_.IsOpen(3));
  EXPECT_EQ(table_.Free(3), 3u);
}

// A number taken leaves nothing of its entry behind for the next file put
// under it, and Open raises for it as for a number never opened.
TEST_F(OpenFileTableTest, TakeLeavesTheNumberAsNew) {
  EntryStat info;
  OpenFileTable::Entry entry = EntryOf("WRITTEN", first_, info);
  entry.created_in = dir_.path();
  entry.written_directory = dir_.path();
  entry.written_name = "WRITTEN";
  table_.Put(5, std::move(entry));
  const OpenFile* open = &table_.Open(5);
  EXPECT_EQ(table_.Take(5).file.get(), open);
  EXPECT_EQ(ErrorCodeOf([&] { table_.Open(5); }), kInternalError);
  EXPECT_EQ(ErrorCodeOf([&] { table_.Open(OpenFileTable::kFileNumbers); }), kInternalError);
  EXPECT_EQ(ErrorCodeOf([&] { table_.Open(-1); }), kInternalError);
  const OpenFileTable::Entry again = table_.Take(5);
  EXPECT_FALSE(again.file);
  EXPECT_EQ(again.volume, nullptr);
  EXPECT_TRUE(again.created_in.empty());
  EXPECT_TRUE(again.written_directory.empty());
  EXPECT_TRUE(again.written_name.empty());
}

}  // namespace
}  // namespace dorozov
