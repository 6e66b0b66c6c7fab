// The kit that puts stores into disk images: a store written into each
// image shape reads back byte for byte, both through the image library and
// through mtools, and fsck.fat passes the volume where it can check it.
#include "testing/image_store_kit.h"

#include <gtest/gtest.h>

#include "image/image_test_tools.h"
#include "testing/program_runner.h"
#include "testing/tree_differences.h"

namespace dorozov::testing {
namespace {

// 表 and ソフト end characters in 5Ch; 漢字 does not.
const std::string kTable = "\x95\x5C";
const std::string kSoft = "\x83\x5C\x83\x74\x83\x67";
const std::string kKanji = "\x8A\xBF\x8E\x9A";

struct KitCase {
  const char* label;
  ImageShape shape;
  int volume;
  NamedStore store;
};

std::vector<KitCase> KitCases() {
  NamedStore plain{.shares = {.entries = 150, .lower_case_names = true, .seed = 3}};
  NamedStore kanji = plain;
  kanji.system_dir = kKanji;
  kanji.area_dirs[1] = "DATA\\" + kKanji;
  NamedStore backslash = plain;
  backslash.system_dir = kTable;
  backslash.area_dirs[0] = kSoft;
  backslash.area_dirs[2] = "X\\" + kTable + "\\A2";
  return {
      {"hdi, first partition, kanji", ImageShape::kHdiHardDisk, 1, kanji},
      {"hdi, second partition, 5Ch", ImageShape::kHdiHardDisk, 2, backslash},
      {"raw disk, second partition, ASCII", ImageShape::kRawHardDisk, 2, plain},
      {"raw disk, first partition, 5Ch", ImageShape::kRawHardDisk, 1, backslash},
      {"floppy, kanji", ImageShape::kFloppy2hd, 1, kanji},
      {"large hdi, kanji", ImageShape::kHdiLargeDisk, 1, kanji},
  };
}

TEST(ImageStoreKitTest, StoreWrittenIntoAnImageReadsBackThroughTheLibraryAndTheTools) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "fsck.fat", "parted", "mdir", "mcopy");
  for (const KitCase& c : KitCases()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    BuiltImage image;
    std::string why_not;
    ASSERT_TRUE(MakeImage(c.shape, dir / "disk.img", &image, &why_not)) << why_not;
    const TreeFiles tree = NamedStoreTree(c.store);
    ASSERT_EQ(PutTreeInImage(image.Setting(c.volume), tree), "");
    TreeFiles back;
    ASSERT_EQ(ReadTreeFromImage(image.Setting(c.volume), &back), "");
    EXPECT_EQ(TreeDifferences(UpperCasePaths(tree), back), "");
    // Known limit: fsck.fat calls a Shift-JIS name with a 5Ch trail byte a
    // bad short name (exit 1, whatever the code page), so such volumes are
    // checked by mtools alone.
    const bool fsck = !HasBackslashTrailByte(tree);
    if (!fsck) std::cout << "[ NOTE     ] " << c.label << ": fsck.fat not run (5Ch trail byte)\n";
    EXPECT_EQ(CheckImageWithTools(image, c.volume, tree, fsck, dir.path()), "");
    // The other partition of a hard disk is left as mkfs.fat made it.
    if (image.volumes.size() == 2) {
      TreeFiles other;
      ASSERT_EQ(ReadTreeFromImage(image.Setting(3 - c.volume), &other), "");
      EXPECT_TRUE(other.empty());
    }
  }
}

TEST(ImageStoreKitTest, NamedStoreKeepsTheGeneratedStoreBelowItsNames) {
  NamedStore plain{.shares = {.entries = 40, .seed = 5}};
  NamedStore named = plain;
  named.system_dir = kTable;
  named.area_dirs[2] = "X\\" + kSoft;
  const TreeFiles a = NamedStoreTree(plain);
  const TreeFiles b = NamedStoreTree(named);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.at("SYS/FILES.DAT"), b.at("表/FILES.DAT"));
  std::size_t moved = 0;
  for (const auto& [path, bytes] : a) {
    if (!path.starts_with("AREA2/")) continue;
    EXPECT_EQ(b.at("X/ソフト/" + path.substr(6)), bytes) << path;
    ++moved;
  }
  EXPECT_GT(moved, 0u);
  EXPECT_NE(b.at("CONFIG.DAT").find("SYSTEM=C:\\" + kTable + "\r\n"), std::string::npos);
  EXPECT_NE(b.at("CONFIG.DAT").find("AREA2=C:\\X\\" + kSoft + "\r\n"), std::string::npos);
  EXPECT_TRUE(HasBackslashTrailByte(b));
  EXPECT_FALSE(HasBackslashTrailByte(a));
}

}  // namespace
}  // namespace dorozov::testing
