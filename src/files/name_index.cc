/*
 * Resolves a name to the entry a host directory holds under another case, composition or encoding.
 * A look-up stats exact spellings first and only then goes to a per-directory index, which Current
 * hands back as it stands or has Build read afresh. The index leaves out names equal to their key,
 * so each search must also stat the key itself. The Note calls edit the index and redate it:
 * NoteChanging belongs before the layer's change on the host, the others after it. An inode of 0
 * marks an index stale.
 */
#include "files/name_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/sjis_codec.h"
#include "files/host_errors.h"

namespace dorozov {

namespace {

// stat of `path`; nullopt when nothing has that name; raises otherwise.
std::optional<struct stat> StatIfPresent(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return info;
  // stat follows links, so a link whose target is gone counts as absent too.
  if (errno == ENOENT) return std::nullopt;
  RaiseHostError(errno, HostAction::kLookup);
}

// Nanoseconds count as well, so two changes within one second are told apart.
bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string AsciiUpperHost(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t size = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < size;) {
    UChar32 c;
    // U8_NEXT moves `at` past the sequence and makes `c` negative when it is ill-formed.
    U8_NEXT(bytes, at, size, c);
    if (c < 0) return false;
  }
  return true;
}

namespace {

bool IsAscii(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the test without the
  // cast.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string Composed(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(utf8);
  const icu::StringPiece piece(utf8.data(), static_cast<int32_t>(utf8.size()));
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(utf8);
  // ICU calls do nothing when handed a failed status, so a failure of the check above must not
  // carry over.
  status = U_ZERO_ERROR;
  std::string composed;
  icu::StringByteSink<std::string> sink(&composed);
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  return U_SUCCESS(status) ? composed : std::string(utf8);
}

// Capitals come last. In Shift-JIS the second byte of 83 61 is an 'a'; capitalising the bytes
// first would make 83 41, another character. Likewise e plus a combining acute composes to é,
// which stays small; capitals first would give É and part it from the composed spelling.
std::string NameKey(std::string_view host_name) {
  if (IsAscii(host_name)) return AsciiUpperHost(host_name);
  if (IsUtf8(host_name)) return AsciiUpperHost(Composed(host_name));
  bool ok = true;
  const std::string utf8 = SjisToUtf8(host_name, &ok);
  return ok ? AsciiUpperHost(Composed(utf8)) : AsciiUpperHost(host_name);
}

std::string JoinHostPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  // An empty directory gives a path from the root: "" and "x" make "/x".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::optional<FoundName> NameIndex::Find(const std::string& directory, const std::string& name,
                                         const struct stat* directory_info) {
  if (auto info = StatIfPresent(JoinHostPath(directory, name))) return FoundName{name, *info};
  return FindOtherSpelling(directory, name, directory_info);
}

std::optional<FoundName> NameIndex::FindOtherSpelling(const std::string& directory,
                                                      const std::string& name,
                                                      const struct stat* directory_info) {
  const std::string key = NameKey(name);
  if (key != name) {
    // A file spelled exactly as its key is not in the index, so only this stat can find it.
    if (auto info = StatIfPresent(JoinHostPath(directory, key))) return FoundName{key, *info};
  }
  DirectoryIndex* index = &Current(directory, directory_info);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto hit = index->names.find(key);
    if (hit == index->names.end()) return std::nullopt;
    // The list has at least one name, since Forget drops a key with its last spelling. The
    // smallest comes first: of ab.txt, aB.txt and Ab.txt, AB.TXT finds Ab.txt.
    std::string host_name = hit->second.front();
    if (auto info = StatIfPresent(JoinHostPath(directory, host_name)))
      return FoundName{host_name, *info};
    // Removed behind the layer's back within one clock tick: read again.
    index = &Build(directory);
  }
  return std::nullopt;
}

std::vector<FoundName> NameIndex::FindAll(const std::string& directory, const std::string& name,
                                          const struct stat* directory_info) {
  const std::string key = NameKey(name);
  DirectoryIndex* index = &Current(directory, directory_info);
  std::vector<FoundName> found;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second pass gathers everything again; without this, names found in the first would
    // appear twice.
    found.clear();
    if (auto info = StatIfPresent(JoinHostPath(directory, key)))
      found.push_back(FoundName{key, *info});
    auto hit = index->names.find(key);
    if (hit == index->names.end()) return found;
    bool stale = false;
    for (const std::string& host_name : hit->second) {
      if (auto info = StatIfPresent(JoinHostPath(directory, host_name))) {
        found.push_back(FoundName{host_name, *info});
      } else {
        stale = true;
      }
    }
    if (!stale) return found;
    // Removed behind the layer's back within one clock tick: read again.
    index = &Build(directory);
  }
  return found;
}

// The reference outlasts the adding of other directories, as unordered_map does not move its
// elements when it grows.
NameIndex::DirectoryIndex& NameIndex::Current(const std::string& directory,
                                              const struct stat* directory_info) {
  auto it = indexes_.find(directory);
  if (it == indexes_.end() || !IsCurrent(directory, it->second, directory_info))
    return Build(directory);
  return it->second;
}

void NameIndex::NoteAdded(const std::string& directory, const std::string& host_name) {
  auto it = indexes_.find(directory);
  // With no index there is nothing to mend: the first miss reads the directory with the change
  // already in it.
  if (it == indexes_.end()) return;
  Remember(it->second, host_name);
  Refresh(directory, it->second);
}

void NameIndex::NoteRemoved(const std::string& directory, const std::string& host_name) {
  auto it = indexes_.find(directory);
  if (it == indexes_.end()) return;
  Forget(it->second, host_name);
  Refresh(directory, it->second);
}

void NameIndex::NoteRenamed(const std::string& from_directory, const std::string& from_name,
                            const std::string& to_directory, const std::string& to_name) {
  if (from_directory != to_directory) {
    NoteRemoved(from_directory, from_name);
    NoteAdded(to_directory, to_name);
    return;
  }
  auto it = indexes_.find(from_directory);
  if (it == indexes_.end()) return;
  // Forgetting comes first, so that a rename to the same name leaves it listed.
  Forget(it->second, from_name);
  Remember(it->second, to_name);
  Refresh(from_directory, it->second);
}

bool NameIndex::StatHeld(const std::string& directory, const DirectoryIndex& index,
                         struct stat& info) {
  // The descriptor stays with the directory that was read, even if its path now leads to another;
  // IsCurrent goes by the path and notices that.
  return (index.fd ? ::fstat(index.fd.get(), &info) : ::stat(directory.c_str(), &info)) == 0;
}

void NameIndex::NoteChanging(const std::string& directory) {
  auto it = indexes_.find(directory);
  if (it == indexes_.end() || it->second.inode == 0) return;
  DirectoryIndex& index = it->second;
  struct stat info;
  if (!StatHeld(directory, index, info) || info.st_dev != index.device ||
      info.st_ino != index.inode || !SameTime(info.st_mtim, index.modified)) {
    // Only marked here; the directory is read again when a look-up next needs the index.
    index.inode = 0;
  }
}

// Takes the directory's time after the layer's own change, so that only
// later changes count as changes by others. Taking it also makes the host
// date the next change of the directory finely, so that one right after
// this shows even within the same clock tick. A stale index stays stale.
void NameIndex::Refresh(const std::string& directory, DirectoryIndex& index) {
  if (index.inode == 0) return;
  struct stat info;
  if (!StatHeld(directory, index, info)) {
    index.inode = 0;
    return;
  }
  // `checked` is left alone, so the layer's own changes do not lengthen the trust time.
  index.modified = info.st_mtim;
}

void NameIndex::Remember(DirectoryIndex& index, const std::string& host_name) {
  std::string key = NameKey(host_name);
  if (key == host_name) return;
  std::vector<std::string>& spellings = index.names[key];
  // Inserting in order keeps the smallest spelling in front, and a name noted twice is listed
  // once.
  auto at = std::lower_bound(spellings.begin(), spellings.end(), host_name);
  if (at == spellings.end() || *at != host_name) spellings.insert(at, host_name);
}

void NameIndex::Forget(DirectoryIndex& index, const std::string& host_name) {
  auto hit = index.names.find(NameKey(host_name));
  if (hit == index.names.end()) return;
  std::vector<std::string>& spellings = hit->second;
  spellings.erase(std::remove(spellings.begin(), spellings.end(), host_name), spellings.end());
  if (spellings.empty()) index.names.erase(hit);
}

NameIndex::DirectoryIndex& NameIndex::Build(const std::string& directory) {
  // Until the new index is complete the old one is stale: a read that fails
  // leaves nothing to trust.
  if (auto old = indexes_.find(directory); old != indexes_.end()) old->second.inode = 0;
  DirectoryIndex fresh;
  fresh.fd.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fresh.fd) RaiseHostError(errno, HostAction::kLookup);
  // The directory is dated before reading, so a change made while reading
  // makes the next look read it again.
  struct stat info;
  // If this fails the inode stays 0: the index serves the present call and is read again at the
  // next.
  if (::fstat(fresh.fd.get(), &info) == 0) {
    fresh.device = info.st_dev;
    fresh.inode = info.st_ino;
    fresh.modified = info.st_mtim;
    fresh.checked = Clock::now();
  }
  // closedir closes the descriptor it reads from, so the reading uses a duplicate and `fresh.fd`
  // stays open.
  const int read_fd = ::fcntl(fresh.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (read_fd < 0) RaiseHostError(errno, HostAction::kLookup);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(read_fd));
  if (!dir) {
    // After a failed fdopendir the descriptor is still ours to close, and close may overwrite
    // errno.
    const int error = errno;
    ::close(read_fd);
    RaiseHostError(error, HostAction::kLookup);
  }
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) RaiseHostError(errno, HostAction::kLookup);
      break;
    }
    std::string_view host_name = entry->d_name;
    std::string key = NameKey(host_name);
    // readme.txt is filed under README.TXT, while README.TXT itself is skipped, as are "." and
    // "..".
    if (key == host_name) continue;
    fresh.names[key].emplace_back(host_name);
  }
  // Names that differ only in case: Find takes the smallest, whatever the order.
  for (auto& entry : fresh.names) std::sort(entry.second.begin(), entry.second.end());
  // Reached only after a complete read, so a first read that fails leaves no entry in the map.
  DirectoryIndex& index = indexes_[directory];
  index = std::move(fresh);
  return index;
}

bool NameIndex::Trusted(const DirectoryIndex& index, Clock::time_point now) const {
  // The comparison is strict, so a trust of zero never holds and every look-up that needs the
  // index checks the directory.
  return index.inode != 0 && now - index.checked < trust_;
}

bool NameIndex::IsTrusted(const std::string& directory) const {
  auto it = indexes_.find(directory);
  return it != indexes_.end() && Trusted(it->second, Clock::now());
}

bool NameIndex::IsCurrent(const std::string& directory, DirectoryIndex& index,
                          const struct stat* directory_info) {
  if (index.inode == 0) return false;
  const Clock::time_point now = Clock::now();
  // A stat supplied by the caller is compared even within the trust time, since it costs no
  // further call.
  if (directory_info == nullptr && Trusted(index, now)) return true;
  struct stat info;
  if (directory_info == nullptr) {
    // Answering false sends Current to Build, whose open raises the error if the directory is
    // gone.
    if (::stat(directory.c_str(), &info) != 0) return false;
    directory_info = &info;
  }
  // Device and inode show another directory put at the same path; the time shows entries added,
  // removed or renamed.
  if (directory_info->st_dev != index.device || directory_info->st_ino != index.inode ||
      !SameTime(directory_info->st_mtim, index.modified))
    return false;
  index.checked = now;
  return true;
}

}  // namespace dorozov
