/*
 * Keeps a file tree in memory and answers file calls on it with 0 or an errno value. PlaceOf walks
 * a path to the directory of its last name, and Find goes on to the node itself; the calls that
 * take a name build on these two. Handles are indexes into directories_ and files_, whose slots
 * share ownership of their node, so an unlinked or replaced file can still be read through a
 * handle opened before. Times come from the one counter clock_. No lock guards any of this, so
 * calls from several threads must not overlap.
 */
#include "testing/memory_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dorozov {

namespace {

// The names of `path`, "" and "." left out.
std::vector<std::string_view> NamesOf(std::string_view path) {
  // The views point into the caller's string, which must outlive them. "/a//./b/" gives "a" and
  // "b"; ".." is kept, for the callers to resolve.
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") names.push_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

}  // namespace

// No directory names the root, so its one link is set by hand. Its parent stays empty, which is
// what stops ".." from climbing above it in PlaceOf.
MemoryEnv::MemoryEnv() {
  root_ = NewNode(EntryKind::kDirectory);
  root_->mode = 0755;
  root_->links = 1;
}

std::shared_ptr<MemoryEnv::Node> MemoryEnv::NewNode(EntryKind kind) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->mode = kind == EntryKind::kDirectory ? 0755 : 0644;
  node->inode = next_inode_++;
  Touch(*node);
  return node;
}

void MemoryEnv::Touch(Node& node) {
  // The counter moves before it is used: the first node is stamped 1 * kTick_ns, the next 2 *
  // kTick_ns. Where only a node's names or link count change, the callers set changed_ns alone and
  // leave modified_ns as it was.
  node.modified_ns = ++clock_ * kTick_ns;
  node.changed_ns = node.modified_ns;
}

// A closed handle's slot holds null, so it gives the same nullptr as a handle out of range, and
// callers turn both into EBADF.
std::shared_ptr<MemoryEnv::Node> MemoryEnv::Start(Dir dir) const {
  if (dir == kByPath) return root_;
  if (dir < 0 || static_cast<std::size_t>(dir) >= directories_.size()) return nullptr;
  return directories_[static_cast<std::size_t>(dir)];
}

// The last name is not looked up, so that callers can create it: "a/b/c" needs "a" and "a/b" to be
// directories and leaves "c" in place.name. A path without names, such as "" or "/", leaves that
// name empty, which means the starting directory itself.
int MemoryEnv::PlaceOf(Dir dir, std::string_view name, Place& place) const {
  std::shared_ptr<Node> at = Start(dir);
  if (!at) return EBADF;
  const std::vector<std::string_view> names = NamesOf(name);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (names[i] == "..") {
      if (std::shared_ptr<Node> up = at->parent.lock()) at = std::move(up);
      continue;
    }
    auto next = at->names.find(std::string(names[i]));
    if (next == at->names.end()) return ENOENT;
    if (next->second->kind != EntryKind::kDirectory) return ENOTDIR;
    at = next->second;
  }
  place.directory = at;
  place.name = names.empty() ? std::string() : std::string(names.back());
  return 0;
}

std::shared_ptr<MemoryEnv::Node> MemoryEnv::Find(Dir dir, std::string_view name, int& error) const {
  Place place;
  error = PlaceOf(dir, name, place);
  if (error != 0) return nullptr;
  if (place.name.empty()) return place.directory;
  auto found = place.directory->names.find(place.name);
  if (found == place.directory->names.end()) {
    error = ENOENT;
    return nullptr;
  }
  return found->second;
}

EntryStat MemoryEnv::StatOf(const Node& node) {
  EntryStat info;
  info.kind = node.kind;
  info.mode = node.mode;
  info.size = node.kind == EntryKind::kFile ? node.bytes.size() : 4096;
  info.modified_ns = node.modified_ns;
  info.changed_ns = node.changed_ns;
  info.device = 1;
  info.inode = node.inode;
  info.links = node.links;
  return info;
}

std::shared_ptr<MemoryEnv::Node> MemoryEnv::MakeDirectories(std::string_view path) {
  std::shared_ptr<Node> at = root_;
  for (std::string_view name : NamesOf(path)) {
    // The lookup adds an empty entry when the name is new, and the reference lets the node be
    // filled in where it stands.
    std::shared_ptr<Node>& next = at->names[std::string(name)];
    if (!next) {
      next = NewNode(EntryKind::kDirectory);
      next->links = 1;
      // The link upward is weak: a strong one would form a cycle with the parent's names, and
      // neither node would ever be freed.
      next->parent = at;
      Touch(*at);
    }
    at = next;
  }
  return at;
}

void MemoryEnv::AddDirectory(std::string_view path) { MakeDirectories(path); }

void MemoryEnv::AddFile(std::string_view path, std::string_view bytes, bool read_only) {
  const std::size_t slash = path.rfind('/');
  std::shared_ptr<Node> directory =
      MakeDirectories(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
  // Without a slash, slash + 1 wraps to 0, so the whole path is the file's name and it goes into
  // the root.
  std::shared_ptr<Node>& file = directory->names[std::string(path.substr(slash + 1))];
  // A replaced file gets a new node with a new inode rather than new bytes in the old one; handles
  // already open keep the old contents and see one link fewer.
  if (file) --file->links;
  file = NewNode(EntryKind::kFile);
  file->links = 1;
  file->bytes = bytes;
  if (read_only) file->mode = 0444;
  Touch(*directory);
}

std::optional<std::string> MemoryEnv::FileBytes(std::string_view path) const {
  int error = 0;
  std::shared_ptr<Node> node = Find(kByPath, path, error);
  if (!node || node->kind != EntryKind::kFile) return std::nullopt;
  return node->bytes;
}

int MemoryEnv::OpenDirectory(std::string_view path, Dir& dir, bool) {
  int error = 0;
  std::shared_ptr<Node> node = Find(kByPath, path, error);
  if (!node) return error;
  if (node->kind != EntryKind::kDirectory) return ENOTDIR;
  // The lowest free slot is used again, so a handle number can come to mean another directory once
  // it is closed.
  auto free = std::find(directories_.begin(), directories_.end(), nullptr);
  if (free == directories_.end()) free = directories_.insert(free, nullptr);
  *free = std::move(node);
  dir = static_cast<Dir>(free - directories_.begin());
  return 0;
}

int MemoryEnv::CloseDirectory(Dir dir) {
  // Start answers kByPath with the root, so it needs its own test here: it was never opened and
  // has no slot to release.
  if (!Start(dir) || dir == kByPath) return EBADF;
  directories_[static_cast<std::size_t>(dir)].reset();
  return 0;
}

int MemoryEnv::List(Dir dir, std::vector<ListedEntry>& entries) {
  std::shared_ptr<Node> node = Start(dir);
  if (!node) return EBADF;
  // Entries are appended to what the caller already has, in the byte order of the names, without
  // "." or "..".
  for (const auto& [name, entry] : node->names)
    entries.push_back(ListedEntry{name, entry->kind, entry->inode});
  return 0;
}

int MemoryEnv::SyncDirectory(Dir dir) { return Start(dir) ? 0 : EBADF; }

int MemoryEnv::Lock(Dir dir, long& holder) {
  holder = 0;
  return Start(dir) ? 0 : EBADF;
}

int MemoryEnv::Traits(Dir dir, std::string_view name, FileSystemTraits& traits) {
  traits = FileSystemTraits{.host_kind = true,
                            .inodes_kept = true,
                            .exact_directory_times = true,
                            .stats_forced = false,
                            .rename_method = RenameMethod::kNoReplaceFlag};
  int error = 0;
  return Find(dir, name, error) ? 0 : error;
}

int MemoryEnv::Stat(Dir dir, std::string_view name, unsigned, EntryStat& info) {
  int error = 0;
  std::shared_ptr<Node> node = Find(dir, name, error);
  if (!node) return error;
  info = StatOf(*node);
  return 0;
}

int MemoryEnv::Access(Dir dir, std::string_view name, unsigned flags) {
  int error = 0;
  std::shared_ptr<Node> node = Find(dir, name, error);
  if (!node) return error;
  // Only write permission can be refused, judged by the owner's write bit: a file added read-only
  // has mode 0444, and 0444 & 0200 is 0. For other flags it is enough that the name exists.
  if ((flags & kMayWrite) != 0 && (node->mode & 0200) == 0) return EACCES;
  return 0;
}

int MemoryEnv::Canonical(std::string_view path, std::string& canonical) {
  std::vector<std::string> names;
  std::shared_ptr<Node> at = root_;
  for (std::string_view name : NamesOf(path)) {
    if (name == "..") {
      // With no links to follow, ".." can simply cancel the name before it: "/x/./y/../z" becomes
      // "/x/z", and "y" need not exist. At the root there is nothing to cancel.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.emplace_back(name);
  }
  canonical.clear();
  for (const std::string& name : names) {
    auto next = at->names.find(name);
    if (next == at->names.end()) return ENOENT;
    // Only the last name may be a file. Addresses are compared, not text, as the same name can
    // occur twice in a path, as in "/a/a".
    if (next->second->kind != EntryKind::kDirectory && &name != &names.back()) return ENOTDIR;
    at = next->second;
    canonical += '/';
    canonical += name;
  }
  if (canonical.empty()) canonical = "/";
  return 0;
}

int MemoryEnv::RenameAs(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to,
                        bool replace) {
  Place source;
  Place target;
  // Both places are resolved and all refusals made before anything changes, so a failed rename
  // leaves the tree and the times as they were.
  if (const int error = PlaceOf(from_dir, from, source); error != 0) return error;
  if (const int error = PlaceOf(to_dir, to, target); error != 0) return error;
  if (source.name.empty() || target.name.empty()) return EBUSY;
  auto moving = source.directory->names.find(source.name);
  if (moving == source.directory->names.end()) return ENOENT;
  // This copy keeps the node alive after its old name is erased below.
  std::shared_ptr<Node> node = moving->second;
  auto standing = target.directory->names.find(target.name);
  if (standing != target.directory->names.end()) {
    if (standing->second == node) return 0;
    if (!replace) return EEXIST;
    // A standing directory is never replaced, not even an empty one.
    if (standing->second->kind == EntryKind::kDirectory) return EISDIR;
    if (node->kind == EntryKind::kDirectory) return ENOTDIR;
    --standing->second->links;
    Touch(*standing->second);
  }
  source.directory->names.erase(moving);
  target.directory->names[target.name] = node;
  // Without the new parent, ".." from a moved directory would still lead to the old place.
  if (node->kind == EntryKind::kDirectory) node->parent = target.directory;
  node->changed_ns = ++clock_ * kTick_ns;
  Touch(*source.directory);
  Touch(*target.directory);
  return 0;
}

int MemoryEnv::RenameNoReplace(Dir from_dir, std::string_view from, Dir to_dir,
                               std::string_view to) {
  return RenameAs(from_dir, from, to_dir, to, false);
}

int MemoryEnv::Rename(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) {
  return RenameAs(from_dir, from, to_dir, to, true);
}

int MemoryEnv::Link(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) {
  int error = 0;
  std::shared_ptr<Node> node = Find(from_dir, from, error);
  if (!node) return error;
  // A directory has a single parent, so a second name for it could not be represented.
  if (node->kind == EntryKind::kDirectory) return EPERM;
  Place target;
  if (const int place = PlaceOf(to_dir, to, target); place != 0) return place;
  if (target.name.empty() || target.directory->names.count(target.name) != 0) return EEXIST;
  target.directory->names[target.name] = node;
  ++node->links;
  node->changed_ns = ++clock_ * kTick_ns;
  Touch(*target.directory);
  return 0;
}

int MemoryEnv::Unlink(Dir dir, std::string_view name) {
  Place place;
  if (const int error = PlaceOf(dir, name, place); error != 0) return error;
  if (place.name.empty()) return EISDIR;
  auto found = place.directory->names.find(place.name);
  if (found == place.directory->names.end()) return ENOENT;
  if (found->second->kind == EntryKind::kDirectory) return EISDIR;
  // Only the name goes. The node lives on while another name or an open handle holds it, and
  // StatFile on such a handle then shows the lowered link count.
  --found->second->links;
  found->second->changed_ns = ++clock_ * kTick_ns;
  place.directory->names.erase(found);
  Touch(*place.directory);
  return 0;
}

int MemoryEnv::Open(Dir dir, std::string_view name, unsigned flags, File& file) {
  Place place;
  if (const int error = PlaceOf(dir, name, place); error != 0) return error;
  std::shared_ptr<Node> node;
  if (place.name.empty()) {
    node = place.directory;
  } else if (auto found = place.directory->names.find(place.name);
             found != place.directory->names.end()) {
    node = found->second;
  }
  const bool writes = (flags & kWrite) != 0;
  if (node) {
    // kCreate alone opens a file that already exists and leaves its bytes in place; only together
    // with kExclusive does it fail.
    if ((flags & kCreate) != 0 && (flags & kExclusive) != 0) return EEXIST;
    if (node->kind == EntryKind::kDirectory && writes) return EISDIR;
    // Permission is checked only at opening; later writes go by the flag stored with the handle.
    if (writes && (node->mode & 0200) == 0) return EACCES;
  } else {
    if ((flags & kCreate) == 0) return ENOENT;
    node = NewNode(EntryKind::kFile);
    node->links = 1;
    place.directory->names[place.name] = node;
    Touch(*place.directory);
  }
  auto free =
      std::find_if(files_.begin(), files_.end(), [](const OpenNode& open) { return !open.node; });
  if (free == files_.end()) free = files_.insert(free, OpenNode{});
  *free = OpenNode{std::move(node), writes};
  file = static_cast<File>(free - files_.begin());
  return 0;
}

MemoryEnv::Node* MemoryEnv::FileOf(File file) {
  if (file < 0 || static_cast<std::size_t>(file) >= files_.size()) return nullptr;
  return files_[static_cast<std::size_t>(file)].node.get();
}

int MemoryEnv::Close(File file) {
  if (FileOf(file) == nullptr) return EBADF;
  files_[static_cast<std::size_t>(file)] = OpenNode{};
  return 0;
}

int MemoryEnv::Read(File file, std::uint64_t offset, char* data, std::size_t size,
                    std::size_t& done) {
  done = 0;
  Node* node = FileOf(file);
  if (node == nullptr) return EBADF;
  if (node->kind == EntryKind::kDirectory) return EISDIR;
  // At or past the end is a success with done at 0. Returning here also keeps the subtraction
  // below from wrapping. For 10 bytes, a read of 5 at offset 8 gives 2.
  if (offset >= node->bytes.size()) return 0;
  done = std::min<std::size_t>(size, node->bytes.size() - static_cast<std::size_t>(offset));
  std::memcpy(data, node->bytes.data() + offset, done);
  return 0;
}

int MemoryEnv::Write(File file, std::uint64_t offset, const char* data, std::size_t size,
                     std::size_t& done) {
  done = 0;
  Node* node = FileOf(file);
  if (node == nullptr || !files_[static_cast<std::size_t>(file)].writes) return EBADF;
  const std::size_t at = static_cast<std::size_t>(offset);
  // A write past the end fills the gap with zero bytes: 2 bytes written at offset 5 of a 3-byte
  // file make it 7 long, with bytes 3 and 4 zero.
  if (node->bytes.size() < at + size) node->bytes.resize(at + size);
  std::memcpy(node->bytes.data() + at, data, size);
  done = size;
  Touch(*node);
  return 0;
}

int MemoryEnv::Truncate(File file, std::uint64_t length) {
  Node* node = FileOf(file);
  if (node == nullptr || !files_[static_cast<std::size_t>(file)].writes) return EBADF;
  // A greater length extends the file with zero bytes.
  node->bytes.resize(static_cast<std::size_t>(length));
  Touch(*node);
  return 0;
}

int MemoryEnv::Sync(File file) { return FileOf(file) != nullptr ? 0 : EBADF; }

int MemoryEnv::StatFile(File file, EntryStat& info) {
  Node* node = FileOf(file);
  if (node == nullptr) return EBADF;
  info = StatOf(*node);
  return 0;
}

// There is no blocking mode to change, so only the handle is checked.
int MemoryEnv::SetBlocking(File file) { return FileOf(file) != nullptr ? 0 : EBADF; }

}  // namespace dorozov
