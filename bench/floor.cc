// The least work any compaction of a store must do, written straight on
// POSIX calls, as the yardstick for dorozov's own time:
//   dorozov-floor [--listing] [STORE_DIR]
// It reads CONFIG.DAT of STORE_DIR (default: the working directory) for the
// system and area directories, whose drive letters all stand for STORE_DIR
// itself, as they do for dorozov without DOROZOV_DRIVE_* settings. Then it
// reads FILES.DAT once in order, opens and closes the data file of each live
// entry, writes and syncs FILES.TMP, deletes and renames the data files,
// syncs the changed directories and renames FILES.TMP to FILES.DAT. Data
// file names are taken as written ("12.KPX"); there is no screen output, no
// script and no case-insensitive lookup. The final store equals dorozov's.
// With --listing each area directory is read once instead: a data file is
// taken as present when its name is listed, and only listed names are
// deleted, so no data file is opened.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 256;
constexpr std::size_t kFieldBytes = 115;  // fields 1 to 17; the tail follows
constexpr std::size_t kEntryNumberWidth = 4;
constexpr std::size_t kStatusOffset = 59;
constexpr std::size_t kAreaOffset = 103;
constexpr std::size_t kAreaWidth = 2;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "dorozov-floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) Fail("read " + path);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::string Trimmed(std::string_view text) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

// The system directory and the three area directories as host paths: the
// values of setting slots 4 to 7, read by position as dorozov reads them.
std::vector<std::string> StoreDirectories(const std::string& root) {
  std::string config = ReadWholeFile(root + "/CONFIG.DAT");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < config.size()) {
    std::size_t end = config.find("\r\n", start);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(start, end - start);
    if (line.empty() || line[0] != '$') lines.push_back(line);
    start = end + 2;
  }
  std::size_t next = 0;
  for (int markers = 0; markers < 2 && next < lines.size(); ++next) {
    if (lines[next].compare(0, 3, "***") == 0) ++markers;
  }
  next += 7;
  std::vector<std::string> directories;
  for (std::size_t slot = 4; slot <= 7; ++slot) {
    std::size_t index = next + slot - 1;
    if (index >= lines.size()) {
      std::fprintf(stderr, "dorozov-floor: CONFIG.DAT too short\n");
      std::exit(1);
    }
    std::string value = lines[index].substr(lines[index].find('=') + 1);
    for (char& c : value) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c == '\\') c = '/';
    }
    value = Trimmed(value);
    if (value.size() >= 2 && value[1] == ':') value.erase(0, 2);
    directories.push_back(root + (value.empty() || value[0] != '/' ? "/" : "") + value);
  }
  return directories;
}

// The value of a field holding a plain decimal number between spaces; -1
// when it holds anything else.
long FieldNumber(const char* field, std::size_t width) {
  std::string text = Trimmed(std::string_view(field, width));
  if (text.empty()) return 0;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

void SyncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) Fail("sync " + directory);
  ::close(fd);
}

// One change of a data file, done once the new index is on disk.
struct FileChange {
  int area;
  long old_number;
  long new_number;  // 0: delete the file
};

// The names in `directory`, read once.
std::unordered_set<std::string> ListedNames(const std::string& directory) {
  std::unordered_set<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
  ::closedir(dir);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  int next_argument = 1;
  const bool by_listing = argc > 1 && std::string_view(argv[1]) == "--listing";
  if (by_listing) ++next_argument;
  const std::string root = argc > next_argument ? argv[next_argument] : ".";
  const std::vector<std::string> dirs = StoreDirectories(root);
  std::vector<std::unordered_set<std::string>> listed(3);
  if (by_listing) {
    for (std::size_t area = 0; area < 3; ++area) listed[area] = ListedNames(dirs[area + 1]);
  }
  const std::string& system_dir = dirs[0];
  const std::string index_path = system_dir + "/FILES.DAT";
  const std::string new_path = system_dir + "/FILES.TMP";

  int index = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (index < 0) Fail("open " + index_path);
  int fresh = ::open(new_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fresh < 0) Fail("create " + new_path);

  std::vector<FileChange> changes;
  char record[kRecordSize];
  char out[kRecordSize];
  long new_number = 0;
  for (long r = 1;; ++r) {
    ssize_t n = ::read(index, record, kRecordSize);
    if (n < 0) Fail("read " + index_path);
    if (static_cast<std::size_t>(n) < kRecordSize) break;
    const long old_number = FieldNumber(record, kEntryNumberWidth);
    const long area = FieldNumber(record + kAreaOffset, kAreaWidth);
    const bool known_area = area >= 0 && area <= 2;
    if (r > 1) {
      bool kept = false;
      if (record[kStatusOffset] == '1' && known_area && by_listing) {
        kept =
            listed[static_cast<std::size_t>(area)].count(std::to_string(old_number) + ".KPX") != 0;
      } else if (record[kStatusOffset] == '1' && known_area) {
        std::string data =
            dirs[static_cast<std::size_t>(area) + 1] + "/" + std::to_string(old_number) + ".KPX";
        int fd = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          ::close(fd);
          kept = true;
        } else if (errno != ENOENT && errno != ENOTDIR) {
          Fail("open " + data);
        }
      }
      if (!kept) {
        if (known_area) changes.push_back({static_cast<int>(area), old_number, 0});
        continue;
      }
      ++new_number;
      if (new_number != old_number)
        changes.push_back({static_cast<int>(area), old_number, new_number});
    }
    // The new number right-justified in field 1, cut to its first 4 digits.
    const std::string number = std::to_string(new_number);
    const std::size_t digits = std::min(number.size(), kEntryNumberWidth);
    std::memset(out, 0, sizeof out);
    std::memset(out, ' ', kEntryNumberWidth - digits);
    std::memcpy(out + kEntryNumberWidth - digits, number.data(), digits);
    std::memcpy(out + kEntryNumberWidth, record + kEntryNumberWidth,
                kFieldBytes - kEntryNumberWidth);
    if (::write(fresh, out, kRecordSize) != static_cast<ssize_t>(kRecordSize))
      Fail("write " + new_path);
  }
  ::close(index);
  if (::fsync(fresh) != 0) Fail("sync " + new_path);
  ::close(fresh);

  bool changed[3] = {false, false, false};
  for (const FileChange& change : changes) {
    const std::string& dir = dirs[static_cast<std::size_t>(change.area) + 1];
    const std::string from = dir + "/" + std::to_string(change.old_number) + ".KPX";
    if (change.new_number == 0) {
      if (by_listing && listed[static_cast<std::size_t>(change.area)].count(
                            std::to_string(change.old_number) + ".KPX") == 0)
        continue;
      if (::unlink(from.c_str()) == 0) {
        changed[change.area] = true;
      } else if (errno != ENOENT) {
        Fail("delete " + from);
      }
    } else {
      const std::string to = dir + "/" + std::to_string(change.new_number) + ".KPX";
      if (::rename(from.c_str(), to.c_str()) != 0) Fail("rename " + from);
      changed[change.area] = true;
    }
  }
  for (int area = 0; area < 3; ++area) {
    if (changed[area]) SyncDirectory(dirs[static_cast<std::size_t>(area) + 1]);
  }
  if (::rename(new_path.c_str(), index_path.c_str()) != 0) Fail("rename " + new_path);
  SyncDirectory(system_dir);
  return 0;
}
