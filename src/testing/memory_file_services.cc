/*
 * Keeps files as byte strings in an ordered map and directories in a set, both under upper-cased
 * keys such as "C:\SUB\A.TXT". Calls that take a path complete it through Locate, then look its
 * key up. Open ties a number to a file by storing a pointer to the map entry in a slot, and
 * reading, writing and seeking then work on that slot. Since a slot points straight at the entry,
 * an open file must not leave the map, which is why Delete and Rename refuse one. Changes to a
 * file's bytes pass through Touch, so its time moves on.
 */
#include "testing/memory_file_services.h"

#include <algorithm>
#include <cstring>

#include "base/run_error.h"
#include "files/dos_path.h"
#include "files/open_file.h"

namespace dorozov::testing {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Tells which modes need a file that may be written; Open uses it to turn away read-only files.
bool Writes(OpenMode mode) { return mode != OpenMode::kInput && mode != OpenMode::kRecordRead; }

// Joins the first `count` names only, so a caller can ask for a parent: {"SUB", "A.TXT"} on C with
// count 1 gives "C:\SUB". Count 0 gives "C:", the key of a root, with no trailing backslash.
std::string JoinKey(char drive, const std::vector<std::string>& names, std::size_t count) {
  std::string key{drive, ':'};
  for (std::size_t i = 0; i < count; ++i) key += '\\' + names[i];
  return key;
}

}  // namespace

std::string MemoryFileServices::Located::Key() const { return JoinKey(drive, names, names.size()); }

MemoryFileServices::MemoryFileServices(std::string_view drives)
    : current_drive_(Upper(drives.empty() ? 'C' : drives.front())) {
  for (char drive : drives) {
    drives_ += Upper(drive);
    directories_.insert(std::string{Upper(drive), ':'});
  }
  // Sets an empty list of names, which means the root of the current drive. That differs from
  // nullopt, which means plain names follow the current directory.
  start_names_.emplace();
}

void MemoryFileServices::AddFile(const Text& path, std::string_view bytes, bool read_only) {
  // Not strict, because the directories on the way may not exist yet; the next line creates them.
  const Located located = Locate(path, false, false);
  AddDirectory(located.directory);
  File& file = files_[located.Key()];
  // Id 0 marks an entry that operator[] has just made, since ids are given out from 1. A replaced
  // file keeps the id it had.
  if (file.id == 0) file.id = next_id_++;
  file.name = located.name;
  file.bytes = bytes;
  file.read_only = read_only;
  Touch(file);
}

void MemoryFileServices::AddDirectory(const Text& path) {
  const Located located = Locate(path, false, false);
  // Adds every prefix, shortest first: "C:\A\B" adds "C:\A" and then "C:\A\B". Locate's strict
  // check relies on parents being in the set.
  for (std::size_t count = 1; count <= located.names.size(); ++count)
    directories_.insert(JoinKey(located.drive, located.names, count));
}

std::optional<std::string> MemoryFileServices::FileBytes(const Text& path) {
  // Without the strict check a missing directory gives nullopt, not an error.
  const File* file = FileAt(Locate(path, false).Key());
  return file == nullptr ? std::nullopt : std::optional<std::string>(file->bytes);
}

MemoryFileServices::Located MemoryFileServices::Locate(const Text& path, bool strict,
                                                       bool plain_names_in_start) {
  return Locate(ParseDosPath(path), strict, plain_names_in_start);
}

// Builds the upper-cased names from the root down and derives the directory key from them. With
// C:\SUB current, "..\x.dat" starts as {SUB}, becomes {} and then {X.DAT}: the directory is "C:",
// the key "C:\X.DAT" and the name "x.dat" as written.
MemoryFileServices::Located MemoryFileServices::Locate(const DosPath& parsed, bool strict,
                                                       bool plain_names_in_start) {
  Located located;
  located.drive = parsed.drive != 0 ? parsed.drive : current_drive_;
  if (drives_.find(located.drive) == std::string::npos) throw RunError(kDeviceUnavailable);
  const bool plain = parsed.drive == 0 && !parsed.absolute && parsed.components.size() == 1 &&
                     parsed.components[0] != "." && parsed.components[0] != ".." &&
                     !parsed.trailing_separator;
  // A single bare name goes to the start directory, but only while start_names_ is set and the
  // caller allows it.
  if (plain && plain_names_in_start && start_names_) {
    located.names = *start_names_;
    located.names.push_back(AsciiUpperSjis(parsed.components[0]));
    located.name = parsed.components[0];
  } else {
    // A path with a drive but no leading backslash, such as "D:X", starts from that drive's own
    // current directory.
    if (!parsed.absolute) located.names = current_[static_cast<std::size_t>(located.drive - 'A')];
    for (const std::string& component : parsed.components) {
      if (component == ".") continue;
      if (component == "..") {
        // At the root ".." has nothing to remove and stays there, leaving the name empty.
        if (!located.names.empty()) located.names.pop_back();
        located.name = located.names.empty() ? "" : located.names.back();
        continue;
      }
      located.names.push_back(AsciiUpperSjis(component));
      located.name = component;
    }
  }
  located.directory =
      JoinKey(located.drive, located.names, located.names.empty() ? 0 : located.names.size() - 1);
  // Only the parent is checked. Whether the entry itself exists, and as what, is for the caller to
  // find out.
  if (strict && !directories_.contains(located.directory)) throw RunError(kPathNotFound);
  return located;
}

// The pointer stays valid while other entries come and go, since std::map does not move its nodes;
// erasing this entry ends it.
MemoryFileServices::File* MemoryFileServices::FileAt(const std::string& key) {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

// `file` must not be null: free slots hold null too and would count as a match.
bool MemoryFileServices::IsOpenFile(const File* file) const {
  return std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.file == file; });
}

MemoryFileServices::Slot& MemoryFileServices::SlotOf(int number) {
  if (number < 0 || number >= kFileNumbers ||
      slots_[static_cast<std::size_t>(number)].file == nullptr)
    throw RunError(kInternalError, "File number not open");
  return slots_[static_cast<std::size_t>(number)];
}

// Record modes create a missing file, as output does; input does not.
void MemoryFileServices::Open(int number, const Text& path, OpenMode mode) {
  // Counted before the checks, so failed attempts count as well.
  ++counts_.open;
  if (number < 0 || number >= kFileNumbers) throw RunError(kInternalError, "File number range");
  Slot& slot = slots_[static_cast<std::size_t>(number)];
  if (slot.file != nullptr) throw RunError(kFileAlreadyOpen);
  const Located located = Locate(path, true);
  const std::string key = located.Key();
  // The name is empty for a root, which can't be opened any more than another directory can.
  if (located.name.empty() || directories_.contains(key)) throw RunError(kPathFileAccessError);
  File* file = FileAt(key);
  if (file != nullptr) {
    // A file can be open under one number at a time, even for reading. This comes before the
    // read-only check, so an open file reports kFileAlreadyOpen whatever its attribute.
    if (IsOpenFile(file)) throw RunError(kFileAlreadyOpen);
    if (Writes(mode) && file->read_only) throw RunError(kPathFileAccessError);
    // Line output starts from an empty file; the other modes keep the bytes that are there.
    if (IsLineOutput(mode)) {
      file->bytes.clear();
      Touch(*file);
    }
  } else {
    if (mode == OpenMode::kInput) throw RunError(kFileNotFound);
    file = &files_[key];
    *file = File{.name = located.name, .id = next_id_++};
    Touch(*file);
  }
  // Position and shown_end both start at 0, so the first ReadAhead takes a new block.
  slot = Slot{.file = file, .mode = mode};
}

void MemoryFileServices::Close(int number) {
  // A free or out-of-range number is ignored. Nothing needs flushing, as Write has already changed
  // the file's bytes.
  if (number >= 0 && number < kFileNumbers) slots_[static_cast<std::size_t>(number)] = Slot{};
}

void MemoryFileServices::CloseAll() { slots_.fill(Slot{}); }

bool MemoryFileServices::IsOpen(int number) const {
  return number >= 0 && number < kFileNumbers &&
         slots_[static_cast<std::size_t>(number)].file != nullptr;
}

std::size_t MemoryFileServices::Read(int number, char* data, std::size_t size) {
  ++counts_.read;
  Slot& slot = SlotOf(number);
  if (IsLineOutput(slot.mode)) throw RunError(kInternalError, "Read from an output file");
  const std::string& bytes = slot.file->bytes;
  // Seek may have gone past the end; returning here also keeps the unsigned subtraction below from
  // wrapping around.
  if (slot.position >= bytes.size()) return 0;
  const std::size_t count = std::min<std::size_t>(size, bytes.size() - slot.position);
  std::memcpy(data, bytes.data() + slot.position, count);
  slot.position += count;
  return count;
}

// Shows what the host's input buffer would hold: the rest of the last
// block read, or a new block of kFileBufferSize bytes once it is used up.
std::string_view MemoryFileServices::ReadAhead(int number) {
  Slot& slot = SlotOf(number);
  if (slot.mode != OpenMode::kInput)
    throw RunError(kInternalError, "ReadAhead on a non-input file");
  const std::string& bytes = slot.file->bytes;
  // Equal values mean that the block is used up, or that Open or Seek has just set them. At the
  // end of the file the new end equals the position and the result is empty.
  if (slot.position == slot.shown_end)
    slot.shown_end = std::min<std::uint64_t>(bytes.size(), slot.position + kFileBufferSize);
  if (slot.position >= slot.shown_end) return {};
  // The view points into the file's own bytes and is good only until they change.
  return std::string_view(bytes).substr(slot.position, slot.shown_end - slot.position);
}

void MemoryFileServices::Consume(int number, std::size_t count) {
  Slot& slot = SlotOf(number);
  if (slot.mode != OpenMode::kInput || count > slot.shown_end - slot.position)
    throw RunError(kInternalError, "Consume beyond what ReadAhead showed");
  // shown_end stays put, so the next ReadAhead returns what is left: with shown_end 100 and
  // position 96, that is 4 bytes.
  slot.position += count;
}

void MemoryFileServices::Write(int number, std::string_view bytes) {
  ++counts_.write;
  Slot& slot = SlotOf(number);
  if (slot.mode == OpenMode::kInput) throw RunError(kInternalError, "Write to an input file");
  File& file = *slot.file;
  // Grows the file first, so that the replace below overwrites bytes that exist. A gap left by
  // Seek fills with NULs: writing "tail" at 4 in an empty file gives 8 bytes, the first four NUL.
  if (file.bytes.size() < slot.position + bytes.size())
    file.bytes.resize(slot.position + bytes.size(), '\0');
  file.bytes.replace(slot.position, bytes.size(), bytes);
  slot.position += bytes.size();
  Touch(file);
}

void MemoryFileServices::Seek(int number, std::uint64_t position) {
  ++counts_.seek;
  Slot& slot = SlotOf(number);
  // The position is not held to the file's length: past the end Read returns 0 and Write fills the
  // gap.
  slot.position = position;
  // Making both ends equal drops the block shown so far, so ReadAhead starts anew from here.
  slot.shown_end = position;
}

std::uint64_t MemoryFileServices::Length(int number) { return SlotOf(number).file->bytes.size(); }

void MemoryFileServices::Delete(const Text& path) {
  const Located located = Locate(path, true);
  const std::string key = located.Key();
  File* file = FileAt(key);
  if (file == nullptr && !directories_.contains(key)) throw RunError(kFileNotFound);
  if (file == nullptr) throw RunError(kPathFileAccessError);
  // Checked before the attribute, so an open read-only file reports kFileAlreadyOpen.
  if (IsOpenFile(file)) throw RunError(kFileAlreadyOpen);
  if (file->read_only) throw RunError(kPathFileAccessError);
  files_.erase(key);
}

// The file keeps its identity and time; only its name changes.
void MemoryFileServices::Rename(const Text& from, const Text& to) {
  const DosPath from_path = ParseDosPath(from);
  const DosPath to_path = ParseDosPath(to);
  // Drives are compared before either path is located, so a rename across drives reports that even
  // when the source is missing.
  if ((from_path.drive != 0 ? from_path.drive : current_drive_) !=
      (to_path.drive != 0 ? to_path.drive : current_drive_))
    throw RunError(kRenameAcrossDisks);
  const Located source = Locate(from, true);
  const std::string source_key = source.Key();
  const File* file = FileAt(source_key);
  if (file == nullptr) {
    if (directories_.contains(source_key)) throw RunError(kIllegalFunctionCall);
    throw RunError(kFileNotFound);
  }
  if (IsOpenFile(file)) throw RunError(kFileAlreadyOpen);
  // Located only now, so that trouble with the source is reported before a missing target
  // directory.
  const Located target = Locate(to, true);
  const std::string target_key = target.Key();
  if (target_key == source_key) throw RunError(kFileAlreadyExists);
  if (FileAt(target_key) != nullptr || directories_.contains(target_key))
    throw RunError(kFileAlreadyExists);
  // Moves the map node itself to the new key, so bytes, id, time and attribute stay as they are
  // without a copy.
  auto node = files_.extract(source_key);
  node.key() = target_key;
  node.mapped().name = target.name;
  files_.insert(std::move(node));
}

void MemoryFileServices::ChangeDirectory(const Text& path) {
  // The start directory is left out here: "SUB" must be looked for in the current directory.
  const Located located = Locate(path, true, false);
  if (!directories_.contains(located.Key())) throw RunError(kPathNotFound);
  current_[static_cast<std::size_t>(located.drive - 'A')] = located.names;
  // Moving about on another drive leaves plain names tied to the start directory.
  if (located.drive == current_drive_) start_names_.reset();
}

bool MemoryFileServices::Exists(const Text& path) { return Identify(path).has_value(); }

std::optional<FileIdentity> MemoryFileServices::Identify(const Text& path) {
  const Located located = Locate(path, false);
  // Looks among files only, so a directory gives nullopt, as does a path through a missing
  // directory.
  const File* file = located.name.empty() ? nullptr : FileAt(located.Key());
  if (file == nullptr) return std::nullopt;
  return FileIdentity{.size = file->bytes.size(),
                      .modified_ns = file->modified,
                      .inode = file->id,
                      .inode_kept = true};
}

void MemoryFileServices::LockDirectory(const Text& directory) {
  // Nothing is held afterwards; the call only confirms that the directory exists.
  if (!directories_.contains(Locate(directory, false, false).Key())) throw RunError(kPathNotFound);
}

std::vector<Text> MemoryFileServices::FindFiles(const Text& pattern) {
  DosPath parsed = ParseDosPath(pattern, true);
  // A directory without a name stands for every file in it.
  if (parsed.trailing_separator || parsed.components.empty()) {
    parsed.components.push_back("*.*");
    parsed.trailing_separator = false;
  }
  const std::string name_pattern = parsed.components.back();
  // The pattern is located as if it were a file name. Only the resulting directory is used, and it
  // must exist.
  const Located located = Locate(parsed, true);
  std::vector<Text> matches;
  const std::string prefix = located.directory + '\\';
  // Keys are sorted, so those under the prefix lie together and the first one without it ends the
  // search. The closing backslash keeps "C:\SUB2" out of a search in "C:\SUB".
  for (auto it = files_.lower_bound(prefix); it != files_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // Another backslash means that the file lies in a deeper directory.
    if (it->first.find('\\', prefix.size()) != std::string::npos) continue;
    if (MatchesDosPattern(name_pattern, it->second.name)) matches.push_back(it->second.name);
  }
  return matches;
}

void MemoryFileServices::SetCurrentDrive(char drive) {
  drive = Upper(drive);
  if (drive < 'A' || drive > 'Z' || drives_.find(drive) == std::string::npos)
    throw RunError(kDeviceUnavailable);
  // Naming the drive that is already current changes nothing. After a real change, returning to
  // the first drive does not bring the start directory back.
  if (drive != current_drive_) start_names_.reset();
  current_drive_ = drive;
}

Text MemoryFileServices::CurrentDirectory(char drive) {
  drive = Upper(drive);
  if (drive < 'A' || drive > 'Z' || drives_.find(drive) == std::string::npos)
    throw RunError(kDeviceUnavailable);
  const std::string key = JoinKey(drive, current_[static_cast<std::size_t>(drive - 'A')],
                                  current_[static_cast<std::size_t>(drive - 'A')].size());
  // A key of two characters is a bare drive, so the root is given as "\"; otherwise "C:\SUB" gives
  // "\SUB".
  return key.size() == 2 ? Text("\\") : key.substr(2);
}

std::string MemoryFileServices::HostPath(const Text& path) { return Locate(path, false).Key(); }

}  // namespace dorozov::testing
