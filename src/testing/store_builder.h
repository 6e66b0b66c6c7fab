#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dorozov::testing {

// One index record as the builder writes it.
struct EntrySpec {
  std::string entry_number;  // field 1 as stored, padded or cut to 4 bytes
  std::string status = "1";  // field 7, 1 byte
  std::string area = " 0";   // field 14, 2 bytes
  bool has_data = true;      // whether the data file exists
  std::string data_name;     // host name of the data file; default "<n>.KPX"
  std::string content;       // data file content; default names the entry
};

// A store in one host directory: CONFIG.DAT, the system directory with
// FILES.DAT, three area directories with data files.
struct StoreSpec {
  std::string system_dir = "C:\\SYS";
  std::string area_dirs[3] = {"C:\\AREA0", "C:\\AREA1", "C:\\AREA2"};
  std::vector<EntrySpec> entries;  // records 2 onward; record 1 is the header
  std::string header_number = "   0";
  std::uint32_t seed = 1;  // fills the carried fields and the record tails
};

// The host directory below `root` that a "C:\X\Y" setting names: "root/X/Y".
std::string HostDirFor(const std::string& root, const std::string& dos_dir);

// The 256-byte record the builder writes for `entry` (record number r).
std::string RecordBytes(const EntrySpec& entry, std::uint32_t seed, std::uint32_t r);

// CONFIG.DAT text with the four directory values in slots 4 to 7.
std::string ConfigText(const StoreSpec& store);

// Writes the store below `root` (which must exist), drive C being `root`.
void BuildStore(const std::string& root, const StoreSpec& store);

// Shares of a generated store.
struct GeneratedStore {
  int entries = 1000;
  double dead = 0.10;
  double missing = 0.05;
  double renumbered = 0.50;
  int data_size = 64;
  bool lower_case_names = false;
  std::uint32_t seed = 1;
};
StoreSpec GenerateStore(const GeneratedStore& shares);

// Every regular file below `root`, by relative path, with its bytes.
std::map<std::string, std::string> SnapshotTree(const std::string& root);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace dorozov::testing
