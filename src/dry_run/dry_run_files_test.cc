// The dry run's file services: deletes and renames are seen by every later
// look-up, checked as the host would check them, and never reach the store.
#include "dry_run/dry_run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "base/run_error.h"
#include "testing/test_temp_dir.h"
#include "text/text_rules.h"

namespace dorozov {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

Tree ReadTree(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    tree[fs::relative(entry.path(), root).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return tree;
}

int CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunError& error) {
    return error.code();
  }
  return 0;
}

// A store in drive B with one area directory, seen through the dry run's
// services; `before` is the store as it was built.
class DryRunFilesTest : public ::testing::Test {
 protected:
  DryRunFilesTest() {
    fs::create_directories(store_ + "/AREA0");
    fs::create_directories(store_ + "/SYS");
    fs::create_directories(scratch_dir_.path());
    for (const char* name : {"3.KPX", "7.KPX", "9.KPX"})
      WriteHostFile(store_ + "/AREA0/" + name, std::string("data of ") + name);
    WriteHostFile(store_ + "/SYS/FILES.DAT", "old index");
    before_ = ReadTree(store_);
    HostFileSettings settings;
    settings.working_directory = store_;
    settings.drive_roots['B'] = store_;
    host_ = std::make_unique<HostFileServices>(settings);
    files_ = std::make_unique<DryRunFileServices>(*host_, scratch_dir_.path());
  }

  // The whole content of `path` as the run reads it.
  std::string Content(const Text& path) {
    files_->Open(4, path, OpenMode::kInput);
    Text text;
    while (!AtEndOfFile(*files_, 4)) text += ReadTextLine(*files_, 4);
    files_->Close(4);
    return text;
  }

  TestTempDir root_;
  std::string store_ = root_ / "store";
  TestTempDir scratch_dir_;
  Tree before_;
  std::unique_ptr<HostFileServices> host_;
  std::unique_ptr<DryRunFileServices> files_;
};

// The completion's own order: the targets deleted, then renames that reuse
// the names just freed, then the new index in place of the old.
TEST_F(DryRunFilesTest, DeletesAndRenamesAreSeenLaterAndLeaveTheStoreAlone) {
  files_->Delete("B:\\AREA0\\3.KPX");
  EXPECT_FALSE(files_->Exists("B:\\AREA0\\3.KPX"));
  EXPECT_EQ(CodeOf([&] { files_->Open(4, "B:\\AREA0\\3.KPX", OpenMode::kInput); }), kFileNotFound);
  EXPECT_EQ(CodeOf([&] { files_->Delete("B:\\AREA0\\3.KPX"); }), kFileNotFound);

  const std::optional<FileIdentity> seven = files_->Identify("B:\\AREA0\\7.KPX");
  files_->Rename("B:\\AREA0\\7.KPX", "B:\\AREA0\\3.KPX");
  files_->Rename("b:\\area0\\9.kpx", "B:\\AREA0\\7.KPX");
  EXPECT_EQ(Content("B:\\AREA0\\3.KPX"), "data of 7.KPX");
  EXPECT_EQ(Content("B:\\AREA0\\7.KPX"), "data of 9.KPX");
  EXPECT_FALSE(files_->Exists("B:\\AREA0\\9.KPX"));
  ASSERT_TRUE(seven);
  const std::optional<FileIdentity> moved = files_->Identify("B:\\AREA0\\3.KPX");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->inode, seven->inode);

  // A written file goes to scratch, and a rename by drive-relative names
  // after a change of directory puts it in the place of a deleted one.
  files_->Open(3, "B:\\SYS\\FILES.TMP", OpenMode::kOutput);
  files_->Write(3, "new index");
  files_->Close(3);
  files_->Delete("B:\\SYS\\FILES.DAT");
  files_->ChangeDirectory("B:\\SYS");
  files_->Rename("B:FILES.TMP", "B:FILES.DAT");
  EXPECT_EQ(Content("B:\\SYS\\FILES.DAT"), "new index");
  EXPECT_FALSE(files_->Exists("B:\\SYS\\FILES.TMP"));
  // The renamed store file is still found by its full path.
  EXPECT_EQ(Content("B:\\AREA0\\3.KPX"), "data of 7.KPX");

  files_->CloseAll();
  EXPECT_EQ(ReadTree(store_), before_);
}

// Each row makes a change the host's services refuse; the dry run's must
// refuse it with the same code, which the host's give on a copy of the store.
TEST_F(DryRunFilesTest, RefusesWhatTheHostRefuses) {
  struct Case {
    const char* name;
    std::function<void(FileServices&)> arrange;
    std::function<void(FileServices&)> change;
    int code;
    bool read_only_data = false;  // 7.KPX without write permission
  };
  auto none = [](FileServices&) {};
  const Case cases[] = {
      {"rename onto a file", none,
       [](FileServices& f) { f.Rename("B:\\AREA0\\7.KPX", "B:\\AREA0\\9.KPX"); },
       kFileAlreadyExists},
      {"rename onto a file renamed there",
       [](FileServices& f) { f.Rename("B:\\AREA0\\9.KPX", "B:\\AREA0\\5.KPX"); },
       [](FileServices& f) { f.Rename("B:\\AREA0\\7.KPX", "B:\\AREA0\\5.KPX"); },
       kFileAlreadyExists},
      {"rename of a name renamed away",
       [](FileServices& f) { f.Rename("B:\\AREA0\\9.KPX", "B:\\AREA0\\5.KPX"); },
       [](FileServices& f) { f.Rename("B:\\AREA0\\9.KPX", "B:\\AREA0\\6.KPX"); }, kFileNotFound},
      {"rename across drives", none,
       [](FileServices& f) { f.Rename("B:\\AREA0\\7.KPX", "C:\\AREA0\\5.KPX"); },
       kRenameAcrossDisks},
      {"rename into a missing directory", none,
       [](FileServices& f) { f.Rename("B:\\AREA0\\7.KPX", "B:\\NONE\\5.KPX"); }, kPathNotFound},
      {"delete of an open file",
       [](FileServices& f) { f.Open(5, "B:\\AREA0\\7.KPX", OpenMode::kInput); },
       [](FileServices& f) { f.Delete("B:\\AREA0\\7.KPX"); }, kFileAlreadyOpen},
      {"delete of a deleted file", [](FileServices& f) { f.Delete("B:\\AREA0\\7.KPX"); },
       [](FileServices& f) { f.Delete("B:\\AREA0\\7.KPX"); }, kFileNotFound},
      {"delete of a read-only file", none, [](FileServices& f) { f.Delete("B:\\AREA0\\7.KPX"); },
       kPathFileAccessError, true},
      {"delete of a directory", none, [](FileServices& f) { f.Delete("B:\\AREA0"); },
       kPathFileAccessError},
  };
  const std::string data = store_ + "/AREA0/7.KPX";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.read_only_data) ::chmod(data.c_str(), 0444);
    TestTempDir copy_dir;
    const std::string copy = copy_dir / "store";
    fs::copy(store_, copy, fs::copy_options::recursive);
    HostFileServices host({.working_directory = copy, .drive_roots = {{'B', copy}}});
    c.arrange(host);
    const int host_code = CodeOf([&] { c.change(host); });
    host.CloseAll();

    DryRunFileServices files(*host_, scratch_dir_.path());
    c.arrange(files);
    EXPECT_EQ(CodeOf([&] { c.change(files); }), c.code);
    EXPECT_EQ(host_code, c.code);
    files.CloseAll();
    ::chmod(data.c_str(), 0644);
    EXPECT_EQ(ReadTree(store_), before_);
  }
}

// A name that was deleted is free: output to it goes to scratch, is read
// back from there, and can be deleted again.
TEST_F(DryRunFilesTest, AWrittenFileTakesTheNameOfADeletedOne) {
  WriteHostFile(store_ + "/SYS/RENALL.BAT", "stale");
  before_ = ReadTree(store_);
  files_->Delete("B:\\SYS\\RENALL.BAT");
  files_->Open(1, "B:\\SYS\\RENALL.BAT", OpenMode::kOutput);
  files_->Write(1, "fresh");
  files_->Close(1);
  EXPECT_EQ(Content("B:\\SYS\\RENALL.BAT"), "fresh");
  files_->Delete("B:\\SYS\\RENALL.BAT");
  EXPECT_FALSE(files_->Exists("B:\\SYS\\RENALL.BAT"));
  files_->CloseAll();
  EXPECT_EQ(ReadTree(store_), before_);
}

}  // namespace
}  // namespace dorozov
