/*
 * Writes a reproducible test store to disk: a settings text, an index of 256-byte records and the
 * data files of its entries. GenerateStore turns shares into a StoreSpec, and BuildStore writes
 * such a spec out with the help of ConfigText, RecordBytes and HostDirFor. Random bytes come from
 * generators seeded by the spec, so equal specs give equal files. SnapshotTree reads a whole tree
 * back into a map, which lets a test compare two states.
 */
#include "testing/store_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace dorozov::testing {

namespace fs = std::filesystem;

namespace {

// The widths add up to 115 bytes, so RecordBytes fills the remaining 141 of a record with random
// bytes.
constexpr int kFieldWidths[17] = {4, 6, 2, 6, 6, 35, 1, 8, 5, 7, 8, 3, 12, 2, 6, 2, 2};

std::string Fit(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// Drops spaces wherever they stand, then leading zeros, but keeps a last digit: " 0" gives "0",
// "0012" gives "12" and a blank field gives an empty string.
std::string TrimmedNumber(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c != ' ') out.push_back(c);
  }
  while (out.size() > 1 && out[0] == '0') out.erase(0, 1);
  return out;
}

}  // namespace

std::string HostDirFor(const std::string& root, const std::string& dos_dir) {
  std::string rest = dos_dir.size() >= 2 && dos_dir[1] == ':' ? dos_dir.substr(2) : dos_dir;
  fs::path path(root);
  std::stringstream parts(rest);
  std::string part;
  // "\AREA0" splits into an empty part and "AREA0"; skipping empty parts takes care of leading and
  // doubled backslashes.
  while (std::getline(parts, part, '\\')) {
    if (!part.empty()) path /= part;
  }
  return path.string();
}

std::string RecordBytes(const EntrySpec& entry, std::uint32_t seed, std::uint32_t r) {
  // Each record has its own generator, so changing one entry leaves the filler of the other
  // records as it was.
  std::mt19937 random(seed * 7919u + r);
  std::string record;
  for (int k = 1; k <= 17; ++k) {
    std::size_t width = static_cast<std::size_t>(kFieldWidths[k - 1]);
    if (k == 1) {
      record += Fit(entry.entry_number, width);
    } else if (k == 7) {
      record += Fit(entry.status, width);
    } else if (k == 14) {
      record += Fit(entry.area, width);
    } else {
      for (std::size_t i = 0; i < width; ++i) {
        record.push_back(static_cast<char>('A' + random() % 26));
      }
    }
  }
  while (record.size() < 256) record.push_back(static_cast<char>(random() % 256));
  return record;
}

std::string ConfigText(const StoreSpec& store) {
  std::string text;
  text += "$ store settings\r\n";
  text += "STORE HEADER\r\n";
  text += "***\r\n";
  text += "NAME=SAMPLE\r\n";
  text += "***\r\n";
  for (int i = 1; i <= 7; ++i) text += "SKIP" + std::to_string(i) + "=x\r\n";
  const std::string values[10] = {"TITLE=STORE",
                                  "OWNER=NOBODY",
                                  "MODE=1",
                                  "SYSTEM=" + store.system_dir,
                                  "AREA0=" + store.area_dirs[0],
                                  "AREA1=" + store.area_dirs[1],
                                  "AREA2=" + store.area_dirs[2],
                                  "SPARE1=",
                                  "SPARE2=",
                                  "SPARE3="};
  for (const std::string& value : values) text += value + "\r\n";
  return text;
}

void BuildStore(const std::string& root, const StoreSpec& store) {
  WriteFileBytes((fs::path(root) / "CONFIG.DAT").string(), ConfigText(store));
  // WriteFileBytes creates no directories, so these must exist before the data files and the index
  // are written.
  fs::create_directories(HostDirFor(root, store.system_dir));
  for (const std::string& dir : store.area_dirs) fs::create_directories(HostDirFor(root, dir));

  std::string index;
  EntrySpec header;
  header.entry_number = store.header_number;
  header.status = " ";
  header.area = "  ";
  index += RecordBytes(header, store.seed, 1);
  std::uint32_t r = 2;
  for (const EntrySpec& entry : store.entries) {
    // The record is written even when no data file follows, so record numbers stay in step with
    // the entries.
    index += RecordBytes(entry, store.seed, r++);
    if (!entry.has_data) continue;
    std::string area_text = TrimmedNumber(entry.area);
    // A blank area counts as area 0. An entry with an area outside 0 to 2 keeps its record but
    // gets no file, as there is no directory to index.
    if (area_text != "0" && area_text != "1" && area_text != "2" && !area_text.empty()) continue;
    int area = area_text.empty() ? 0 : area_text[0] - '0';
    std::string name =
        entry.data_name.empty() ? TrimmedNumber(entry.entry_number) + ".KPX" : entry.data_name;
    std::string content =
        entry.content.empty() ? "data of entry " + entry.entry_number + "\n" : entry.content;
    WriteFileBytes((fs::path(HostDirFor(root, store.area_dirs[area])) / name).string(), content);
  }
  WriteFileBytes((fs::path(HostDirFor(root, store.system_dir)) / "FILES.DAT").string(), index);
}

StoreSpec GenerateStore(const GeneratedStore& shares) {
  StoreSpec store;
  store.seed = shares.seed;
  std::mt19937 random(shares.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Drops only begin after the share of entries that keep their numbers, so
  // that about `renumbered` of the kept entries change number.
  int calm = static_cast<int>(shares.entries * (1.0 - shares.renumbered));
  // Only entries from calm on can be dropped, so their shares are scaled up to hold for the whole
  // store. With the defaults calm is 500 and scale is 2: rolls below 0.2 give about 100 dead
  // entries, and rolls from there to 0.3 leave about 50 without data. When calm equals the number
  // of entries, 0 avoids a division by zero.
  double scale = shares.entries > calm ? static_cast<double>(shares.entries) /
                                             static_cast<double>(shares.entries - calm)
                                       : 0.0;
  for (int i = 0; i < shares.entries; ++i) {
    EntrySpec entry;
    int number = i + 1;
    entry.entry_number = std::to_string(number);
    // Right-aligns the number to four characters, 7 becoming "   7"; the min keeps the unsigned
    // subtraction from wrapping for longer numbers.
    entry.entry_number.insert(0, 4 - std::min<std::size_t>(4, entry.entry_number.size()), ' ');
    entry.area = " " + std::to_string(i % 3);
    if (i >= calm) {
      double roll = unit(random);
      if (roll < shares.dead * scale) {
        entry.status = "0";
      } else if (roll < (shares.dead + shares.missing) * scale) {
        entry.has_data = false;
      }
    }
    entry.data_name = std::to_string(number) + (shares.lower_case_names ? ".kpx" : ".KPX");
    std::string tag = "entry " + std::to_string(number) + "\n";
    std::size_t size = static_cast<std::size_t>(std::max(shares.data_size, 1));
    // The content has exactly size bytes: for entry 1 and size 64, the 8-byte tag is followed by
    // 56 times 'x', while a size below 8 cuts the tag.
    entry.content =
        tag.size() >= size ? tag.substr(0, size) : tag + std::string(size - tag.size(), 'x');
    store.entries.push_back(entry);
  }
  return store;
}

std::map<std::string, std::string> SnapshotTree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Keys are relative to root, so trees under different roots can be compared directly.
    files[fs::relative(entry.path(), root).string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // An empty file sets failbit on the string stream, but str() still returns the empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dorozov::testing
