/*
 * Builds disk images holding FAT volumes, moves store trees in and out of them, and checks the
 * result with outside tools. Building an image records the byte offset and length of each volume
 * in the file, and the checks later use these to cut a volume out or to point mtools at it. Trees
 * are maps keyed by host paths with '/'; names turn into Shift-JIS on the way into a volume and
 * back into UTF-8 on the way out. Tree transfers return an empty string on success and a message
 * otherwise, so a caller must test the returned text.
 */
#include "testing/image_store_kit.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>

#include "base/shift_jis.h"
#include "base/sjis_codec.h"
#include "image/image_drive.h"
#include "image/image_test_tools.h"
#include "image/little_endian.h"
#include "testing/program_runner.h"
#include "testing/tree_differences.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;
using image::ImageDrive;
using image::ImageStatus;
using image::testing::FindTool;
using image::testing::Quote;
using image::testing::RunCommand;
using Bytes = std::vector<unsigned char>;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kHdiHeader = 4096;
// 1,261,568 bytes, which is 1,232 of the 1,024-byte sectors the floppy is formatted with.
constexpr std::uint64_t kFloppyBytes = 1232 * 1024;

// The names of a '/'-separated host path.
std::vector<std::string> SplitHostPath(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  for (char c : path) {
    if (c == '/') {
      // Empty names are dropped, so leading, doubled and trailing slashes do not matter: "/a//b/"
      // gives "a" and "b".
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name.push_back(c);
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

// The names of a '\'-separated Shift-JIS path; a 5Ch trail byte stays in
// its character.
std::vector<std::string> SplitDosPath(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t length = CharLength(path, at);
    // Only a one-byte backslash separates. The bytes 95h 5Ch form one character of length 2, so
    // they are appended together and the scan steps over both.
    if (length == 1 && path[at] == '\\') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name.append(path, at, length);
    }
    at += length;
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

// A name that does not convert keeps its bytes as they are. VolumeName has the same fallback in
// the other direction, so neither reports an error.
std::string HostName(const std::string& sjis) {
  bool ok = true;
  std::string utf8 = SjisToUtf8(sjis, &ok);
  return ok ? utf8 : sjis;
}

std::string VolumeName(const std::string& utf8) {
  bool ok = true;
  std::string sjis = Utf8ToSjis(utf8, &ok);
  return ok ? sjis : utf8;
}

// The host path a "\"-separated Shift-JIS directory of drive C stands for.
std::string HostDirectory(const std::string& dos_dir) {
  std::string path;
  // The result has no slash at either end, "X\Y" giving "X/Y"; a caller that needs a prefix adds
  // the slash itself.
  for (const std::string& name : SplitDosPath(dos_dir))
    path += (path.empty() ? "" : "/") + HostName(name);
  return path;
}

// The hard disk the two-partition shapes hold: 24 MiB, a PC-98 table, FAT16
// of one sector a cluster from 1 MiB, FAT12 of 8 KiB clusters from 12 MiB,
// 11 MiB each, in sectors of `sector_size` bytes.
bool MakeHardDisk(const std::string& path, std::uint32_t sector_size, std::string* why_not) {
  const std::string quoted = Quote(path);
  const std::string mkfs = FindTool("mkfs.fat") + " -S " + std::to_string(sector_size);
  // mkfs.fat takes --offset in sectors, so the partition starts must be divided by the sector
  // size: with 512 bytes they are 2048 and 24576. Its size argument counts KiB whatever the sector
  // size, and 11 MiB is 11264.
  const std::string first = std::to_string(kMiB / sector_size);
  const std::string second = std::to_string(12 * kMiB / sector_size);
  std::string output;
  // The cluster sizes decide whether the FAT types fit. With 512-byte sectors, 11 MiB in
  // one-sector clusters is about 22,500 clusters, enough for FAT16, while 8 KiB clusters give at
  // most 1,408, which suits FAT12. The chain stops at the first command that fails.
  if (RunCommand("truncate -s 24M " + quoted, &output) != 0 ||
      RunCommand(FindTool("parted") + " -s " + quoted +
                     " mklabel pc98 mkpart primary fat16 1MiB 12MiB mkpart primary fat16 12MiB "
                     "23MiB",
                 &output) != 0 ||
      RunCommand(mkfs + " -F 16 -s 1 --offset " + first + " " + quoted + " 11264", &output) != 0 ||
      RunCommand(mkfs + " -F 12 -s " + std::to_string(8192 / sector_size) + " --offset " + second +
                     " " + quoted + " 11264",
                 &output) != 0) {
    *why_not = "building the hard disk failed: " + output;
    return false;
  }
  return true;
}

// A hard disk of 64 MiB with one FAT16 partition from 1 MiB to 63 MiB, 2 KiB
// clusters.
bool MakeLargeDisk(const std::string& path, std::string* why_not) {
  const std::string quoted = Quote(path);
  std::string output;
  // The offset of 2048 sectors of 512 bytes is the partition's 1 MiB start, and 63488 KiB is its
  // 62 MiB length. Four sectors a cluster give about 31,700 clusters, within the range of FAT16.
  if (RunCommand("truncate -s 64M " + quoted, &output) != 0 ||
      RunCommand(
          FindTool("parted") + " -s " + quoted + " mklabel pc98 mkpart primary fat16 1MiB 63MiB",
          &output) != 0 ||
      RunCommand(FindTool("mkfs.fat") + " -F 16 -s 4 -S 512 --offset 2048 " + quoted + " 63488",
                 &output) != 0) {
    *why_not = "building the large hard disk failed: " + output;
    return false;
  }
  return true;
}

}  // namespace

// Assembles the whole .hdi file in memory, without outside tools. The disk has 33 cylinders of 8 *
// 33 = 264 sectors; the first is kept for the partition table and the other 32 hold the volume,
// 8,448 sectors of 256 bytes.
Bytes SmallSectorDisk() {
  constexpr std::uint32_t kSector = 256;
  constexpr std::uint32_t kCylinderSectors = 8 * 33;
  constexpr std::uint32_t kVolumeSectors = 32 * kCylinderSectors;
  Bytes disk(std::size_t{33} * kCylinderSectors * kSector, 0);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  unsigned char* entry = &disk[512];
  entry[0] = 0xA0;
  entry[1] = 0xA1;
  // These cylinder numbers must agree with the boot sector's place at cylinder 1 and with the 32
  // cylinders in kVolumeSectors.
  image::Put16(&entry[10], 1);
  image::Put16(&entry[14], 32);
  unsigned char* boot = &disk[std::size_t{kCylinderSectors} * kSector];
  boot[0] = 0xEB;
  image::Put16(&boot[11], kSector);
  boot[13] = 4;
  image::Put16(&boot[14], 1);
  boot[16] = 2;
  image::Put16(&boot[17], 64);
  image::Put16(&boot[19], kVolumeSectors);
  boot[21] = 0xF8;
  // One reserved sector, 2 * 13 FAT sectors and 8 sectors for 64 root entries of 32 bytes take 35
  // sectors. The remaining 8,413 make 2,103 clusters of 4. With the two reserved entries, 2,105
  // entries of 1.5 bytes need 3,158 bytes, which fit in 13 sectors but not in 12.
  const std::uint32_t fat_sectors = 13;  // 2,103 clusters of 12 bits
  image::Put16(&boot[22], fat_sectors);
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    // The copies start at sectors 1 and 14 of the volume, directly after the reserved sector and
    // after each other.
    unsigned char* fat = boot + (1 + copy * fat_sectors) * kSector;
    // The first three bytes hold the two reserved 12-bit entries, and the lowest byte repeats the
    // media byte in boot[21]. The rest stays zero, which marks the clusters free.
    fat[0] = 0xF8;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
  }
  Bytes file(kHdiHeader + disk.size(), 0);
  image::Put32(&file[8], kHdiHeader);
  image::Put32(&file[12], static_cast<std::uint32_t>(disk.size()));
  image::Put32(&file[16], kSector);
  // Sectors, heads and cylinders multiplied by the sector size must give the disk size stored
  // above: 33 * 8 * 33 * 256 = 2,230,272.
  image::Put32(&file[20], 33);
  image::Put32(&file[24], 8);
  image::Put32(&file[28], 33);
  std::copy(disk.begin(), disk.end(), file.begin() + kHdiHeader);
  return file;
}

namespace {

// Puts the .hdi header before the disk at `path`: 512-byte sectors, 4 heads
// of 32 sectors, as the partition tool lays the disk out.
void AddHdiHeader(const std::string& path) {
  // Rewrites the file in place with everything moved back by 4,096 bytes. It must run once, after
  // partitioning and formatting, because those steps use offsets counted from the start of the
  // bare disk.
  const Bytes disk = image::testing::ReadBytes(path);
  Bytes file(kHdiHeader, 0);
  image::Put32(&file[8], kHdiHeader);
  image::Put32(&file[12], static_cast<std::uint32_t>(disk.size()));
  image::Put32(&file[16], 512);
  image::Put32(&file[20], 32);
  image::Put32(&file[24], 4);
  // A cylinder is 4 * 32 = 128 sectors or 64 KiB, so the 24 MiB disk has 384 cylinders and the 64
  // MiB disk 1,024.
  image::Put32(&file[28], static_cast<std::uint32_t>(disk.size() / (128 * 512)));
  file.insert(file.end(), disk.begin(), disk.end());
  image::testing::WriteBytes(path, file);
}

ImageStatus OpenSetting(const std::string& setting, bool writable, ImageDrive* drive) {
  return image::OpenImageDrive(image::ParseImageSpec(setting), writable, drive);
}

std::string Failed(const std::string& what, const ImageStatus& status) {
  return what + ": " + status.message();
}

// Reads directory `directory` (Shift-JIS, '/'-separated) of `volume` into
// `out` below `host_prefix`.
std::string ReadDirectory(image::FatVolume& volume, const std::string& directory,
                          const std::string& host_prefix, TreeFiles* out) {
  // Two paths are carried down the recursion: the volume's own Shift-JIS path for calls on the
  // volume, and the converted host path for the map keys. A directory without files leaves no
  // trace in the map. The first failure ends the walk and leaves what was read so far in `out`.
  std::vector<image::FatEntry> entries;
  ImageStatus status = volume.List(directory, &entries);
  if (!status.ok()) return Failed("listing " + directory, status);
  for (const image::FatEntry& entry : entries) {
    const std::string path = directory.empty() ? entry.name : directory + "/" + entry.name;
    const std::string host_path = host_prefix + HostName(entry.name);
    if (entry.directory) {
      std::string problem = ReadDirectory(volume, path, host_path + "/", out);
      if (!problem.empty()) return problem;
      continue;
    }
    int handle;
    status = volume.OpenFile(path, &handle);
    if (!status.ok()) return Failed("opening " + path, status);
    std::string bytes(entry.size, '\0');
    std::size_t got = 0;
    status = volume.Read(
        handle, 0, std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()), &got);
    // Closed before the result is tested, so that a failed read does not leave the handle open. A
    // read shorter than the size in the directory entry counts as a failure too.
    volume.Close(handle);
    if (!status.ok() || got != bytes.size()) return Failed("reading " + path, status);
    (*out)[host_path] = std::move(bytes);
  }
  return "";
}

// mcopy under code page 932 ends each name whose 8.3 fields are padded with
// '_': the tree with that one '_' taken off every name.
TreeFiles WithoutPaddingMarks(const TreeFiles& tree) {
  TreeFiles plain;
  for (const auto& [path, bytes] : tree) {
    std::string stripped;
    for (std::string name : SplitHostPath(path)) {
      // Directory names are treated like file names, and only one mark goes: "ABC_/X__" becomes
      // "ABC/X_".
      if (name.ends_with('_')) name.pop_back();
      stripped += (stripped.empty() ? "" : "/") + name;
    }
    plain[stripped] = bytes;
  }
  return plain;
}

}  // namespace

// Volumes count from 1. The first is named by the bare image path and the second by the path with
// "#2" after it.
std::string BuiltImage::Setting(int number) const {
  return number == 1 ? path : path + "#" + std::to_string(number);
}

// Returns false with the reason in `why_not` when a tool is missing, the sector size does not go
// with the shape, or a build command fails. `out` is assigned only at the end, so a failure leaves
// it as it was.
bool MakeImage(ImageShape shape, const std::string& path, BuiltImage* out, std::string* why_not,
               std::uint32_t sector_size) {
  const bool hard_disk = shape != ImageShape::kFloppy2hd && shape != ImageShape::kHdiSmallSectors;
  for (const char* tool : {"mkfs.fat", "parted"}) {
    // The small-sector disk needs neither tool, and the floppy needs mkfs.fat but not parted.
    if (shape == ImageShape::kHdiSmallSectors) break;
    if (FindTool(tool).empty() && (hard_disk || std::string(tool) == "mkfs.fat")) {
      *why_not = std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
      return false;
    }
  }
  if (shape != ImageShape::kRawHardDisk && sector_size != 512) {
    *why_not = "only the raw hard disk is made with sectors of other sizes";
    return false;
  }
  BuiltImage built;
  built.path = path;
  built.shape = shape;
  if (shape == ImageShape::kHdiSmallSectors) {
    image::testing::WriteBytes(path, SmallSectorDisk());
    // The volume begins after the header and the first cylinder, at 4,096 + 67,584 = 71,680. These
    // numbers repeat the layout in SmallSectorDisk and must change with it.
    built.volumes = {{kHdiHeader + 264 * 256, 8448 * 256}};
  } else if (shape == ImageShape::kHdiLargeDisk) {
    if (!MakeLargeDisk(path, why_not)) return false;
    AddHdiHeader(path);
    built.volumes = {{kHdiHeader + 1 * kMiB, 62 * kMiB}};
  } else if (hard_disk) {
    if (!MakeHardDisk(path, sector_size, why_not)) return false;
    // The header shifts both volumes equally, so the first is at 1,048,576 in the raw file and at
    // 1,052,672 in the .hdi file.
    const std::uint64_t header = shape == ImageShape::kHdiHardDisk ? kHdiHeader : 0;
    if (header != 0) AddHdiHeader(path);
    built.volumes = {{header + 1 * kMiB, 11 * kMiB}, {header + 12 * kMiB, 11 * kMiB}};
  } else {
    std::string output;
    if (RunCommand("truncate -s " + std::to_string(kFloppyBytes) + " " + Quote(path), &output) !=
            0 ||
        RunCommand(FindTool("mkfs.fat") + " -F 12 -S 1024 -s 1 -r 192 -M 0xFE " + Quote(path),
                   &output) != 0) {
      *why_not = "building the floppy failed: " + output;
      return false;
    }
    built.volumes = {{0, kFloppyBytes}};
  }
  *out = std::move(built);
  return true;
}

// Lets the store builder write its fixed directory names into a temporary directory, then moves
// the snapshot's paths to the wanted names. With the first area called "X\Y", "AREA0/5.KPX"
// becomes "X/Y/5.KPX". Paths outside the four directories keep their names.
TreeFiles NamedStoreTree(const NamedStore& store) {
  StoreSpec spec = GenerateStore(store.shares);
  TempDir built;
  BuildStore(built.path(), spec);
  const TreeFiles plain = SnapshotTree(built.path());
  // The builder's own directories, each given its name.
  std::vector<std::pair<std::string, std::string>> renamed = {
      {"SYS/", HostDirectory(store.system_dir) + "/"}};
  for (int area = 0; area < 3; ++area) {
    renamed.push_back(
        {"AREA" + std::to_string(area) + "/", HostDirectory(store.area_dirs[area]) + "/"});
  }
  TreeFiles tree;
  for (const auto& [path, bytes] : plain) {
    std::string named = path;
    for (const auto& [from, to] : renamed) {
      // The test looks at the original path, so a new name that happens to start with "SYS/" or
      // "AREA1/" is not replaced a second time.
      if (path.starts_with(from)) {
        named = to + path.substr(from.size());
        break;
      }
    }
    tree[named] = bytes;
  }
  spec.system_dir = "C:\\" + store.system_dir;
  for (int area = 0; area < 3; ++area) spec.area_dirs[area] = "C:\\" + store.area_dirs[area];
  // Made only after the directories in `spec` have changed, so that the configuration names the
  // same places as the tree's paths. The directories stay in Shift-JIS here, while the map keys
  // are converted.
  tree["CONFIG.DAT"] = ConfigText(spec);
  return tree;
}

bool HasBackslashTrailByte(const TreeFiles& tree) {
  for (const auto& [path, bytes] : tree) {
    for (const std::string& name : SplitHostPath(path)) {
      // The search needs the Shift-JIS form, since a UTF-8 multibyte character never contains the
      // byte 5Ch. A backslash standing alone as a character does not count.
      const std::string sjis = VolumeName(name);
      for (std::size_t at = 0; at < sjis.size(); at += CharLength(sjis, at)) {
        if (CharLength(sjis, at) == 2 && sjis[at + 1] == '\\') return true;
      }
    }
  }
  return false;
}

std::string PutTreeInImage(const std::string& setting, const TreeFiles& tree) {
  ImageDrive drive;
  ImageStatus status = OpenSetting(setting, true, &drive);
  if (!status.ok()) return Failed("opening " + setting, status);
  image::FatVolume& volume = *drive.volume;
  for (const auto& [path, bytes] : tree) {
    const std::vector<std::string> names = SplitHostPath(path);
    std::string volume_path;
    for (std::size_t k = 0; k < names.size(); ++k) {
      volume_path += (k == 0 ? "" : "/") + VolumeName(names[k]);
      if (k + 1 == names.size()) break;
      image::FatEntry entry;
      status = volume.Stat(volume_path, &entry);
      // Files share parent directories, so one may exist from an earlier file. Only ENOENT leads
      // to creation; another Stat error stays in `status` and is reported below.
      if (status.error_number() == ENOENT) status = volume.MakeDirectory(volume_path);
      if (!status.ok()) return Failed("making " + path, status);
    }
    int handle;
    status = volume.CreateFile(volume_path, &handle);
    if (!status.ok()) return Failed("creating " + path, status);
    status = volume.Write(
        handle, 0, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    // The close runs even after a failed write, and its own error counts as a failure. When both
    // fail, the message gives the write's error, which came first.
    const ImageStatus closed = volume.Close(handle);
    if (!status.ok() || !closed.ok())
      return Failed("writing " + path, status.ok() ? closed : status);
  }
  status = volume.Sync();
  return status.ok() ? "" : Failed("syncing " + setting, status);
}

std::string ReadTreeFromImage(const std::string& setting, TreeFiles* out) {
  ImageDrive drive;
  ImageStatus status = OpenSetting(setting, false, &drive);
  if (!status.ok()) return Failed("opening " + setting, status);
  // Cleared only once the image is open, so a failure to open leaves the caller's map unchanged.
  out->clear();
  return ReadDirectory(*drive.volume, "", "", out);
}

void PutTreeOnHost(const std::string& root, const TreeFiles& tree) {
  for (const auto& [path, bytes] : tree) {
    // Keys must be relative, because joining an absolute path would discard `root`. Files already
    // below `root` that the tree does not name stay there.
    const fs::path file = fs::path(root) / path;
    fs::create_directories(file.parent_path());
    WriteFileBytes(file.string(), bytes);
  }
}

int FsckVolume(const BuiltImage& image, int number, bool repair, const std::string& scratch_dir,
               std::string* output) {
  // Volumes count from 1, and at() throws for a number the image does not have.
  const BuiltImage::Volume& where = image.volumes.at(static_cast<std::size_t>(number - 1));
  std::fstream file(image.path, std::ios::binary | std::ios::in | std::ios::out);
  Bytes volume(where.bytes);
  file.seekg(static_cast<std::streamoff>(where.file_offset));
  file.read(reinterpret_cast<char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
  if (!file) {
    *output = "the image is shorter than its volume";
    return -1;
  }
  // fsck.fat gets a copy that starts at the volume's first byte, as it expects the file system at
  // the start of the file. A repair therefore changes the image only through the write-back below,
  // at the same offset and with the rest of the image untouched.
  const std::string cut = scratch_dir + "/cut.img";
  image::testing::WriteBytes(cut, volume);
  const int status =
      RunCommand(FindTool("fsck.fat") + (repair ? " -a " : " -n ") + Quote(cut), output);
  if (repair) {
    const Bytes repaired = image::testing::ReadBytes(cut);
    file.seekp(static_cast<std::streamoff>(where.file_offset));
    file.write(reinterpret_cast<const char*>(repaired.data()),
               static_cast<std::streamsize>(repaired.size()));
  }
  fs::remove(cut);
  // After a repair a non-zero status need not mean failure, as fsck.fat also exits that way when
  // it has corrected errors.
  return status;
}

// Collects the findings of the tools instead of stopping at the first, so one result can hold
// several; an empty string means that none found a problem.
std::string CheckImageWithTools(const BuiltImage& image, int number, const TreeFiles& expected,
                                bool fsck, const std::string& scratch_dir) {
  const BuiltImage::Volume& where = image.volumes.at(static_cast<std::size_t>(number - 1));
  std::string problems;
  std::string output;
  if (fsck && FsckVolume(image, number, false, scratch_dir, &output) != 0)
    problems += "fsck.fat -n: " + output + "\n";
  // mtools reads the names through code page 932 into the UTF-8 locale.
  const std::string rc = scratch_dir + "/mtoolsrc";
  WriteFileBytes(rc, "default_codepage=932\n");
  // mtools takes the byte offset of a file system after "@@" in the image name, so nothing has to
  // be cut out here.
  const std::string at = Quote(image.path + "@@" + std::to_string(where.file_offset));
  const std::string mtools = "LC_ALL=C.UTF-8 MTOOLSRC=" + Quote(rc) + " ";
  if (RunCommand(mtools + FindTool("mdir") + " -/ -i " + at + " ::/", &output) != 0)
    problems += "mdir: " + output + "\n";
  const std::string copy = scratch_dir + "/mcopy";
  // Files left from an earlier check would otherwise appear as extra files in the comparison.
  fs::remove_all(copy);
  fs::create_directories(copy);
  if (RunCommand(mtools + FindTool("mcopy") + " -s -n -i " + at + " ::/ " + Quote(copy), &output) !=
      0) {
    problems += "mcopy: " + output + "\n";
  }
  // Both trees are put in upper case, so a difference in letter case alone is not reported. The
  // padding marks are taken off the mcopy side only, since the expected tree never had them added.
  const std::string differences = TreeDifferences(
      UpperCasePaths(expected), UpperCasePaths(WithoutPaddingMarks(SnapshotTree(copy))));
  if (!differences.empty()) problems += "mcopy read back:\n" + differences;
  fs::remove_all(copy);
  return problems;
}

}  // namespace dorozov::testing
