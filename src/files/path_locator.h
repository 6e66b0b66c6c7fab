#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "files/directory_listing.h"
#include "files/dos_path.h"
#include "files/drive_map.h"
#include "files/volume.h"

namespace dorozov {

// Finds what DOS paths name: each name looked up in its directory's listing
// without regard to ASCII case or Unicode composition.
class PathLocator {
 public:
  // What a completed path names.
  struct Located {
    char drive = 0;
    Volume* volume = nullptr;
    std::string directory;           // the directory holding the entry
    std::string name;                // host name; empty for the drive root
    std::vector<std::string> names;  // every name as found
    bool exists = false;
    EntryStat info;
    bool remembered = false;  // as FoundName::remembered
    // Takes what was found under the name: its host spelling and stat.
    void Take(FoundName found) {
      name = std::move(found.host_name);
      if (!names.empty()) names.back() = name;
      exists = true;
      info = found.info;
      remembered = found.remembered;
    }
    std::string HostPath() const {
      return name.empty() ? directory : JoinHostPath(directory, name);
    }
  };

  // Where a path that ends in a plain ASCII name points: the drive, the
  // directory as spelled and the name.
  struct Spelled {
    char drive = 0;
    Volume* volume = nullptr;
    const std::string* directory = nullptr;
    std::string_view name;
  };

  // Where a host call reaches `name` in `directory`: relative to the handle
  // the listings hold, else by the whole path.
  struct At {
    Env::Dir dir;
    std::string name;
  };

  explicit PathLocator(DriveMap& drives) : drives_(drives) {}

  // Looks up every name; a missing or non-directory name before the last is
  // 76 when `strict`, else the rest is taken as written.
  Located Locate(const DriveMap::Completed& completed, bool strict);
  // Locate of a whole DOS path: a path that ends in a plain ASCII name is
  // found from its directory's listing, the directory part taken from a memo.
  Located LocatePath(const Text& path, bool strict);
  // Where a path that ends in a plain ASCII name points. False for any other
  // path (the full completion then tells). Raises as Complete does.
  bool SpellPlain(const Text& path, Spelled& spelled);
  // SpellPlain of `name` in the directory `beside` names, for a `name` with
  // no directory part: false for a name SpellPlain would not take.
  static bool SpellBeside(const Spelled& beside, std::string_view name, Spelled& spelled);
  // LocatePath of a spelled path; nullopt when its directory does not open
  // as spelled.
  std::optional<Located> LocateSpelled(const Spelled& spelled);
  // LocateSpelled into `located`, whose strings keep their room from one
  // call to the next; false, with `located` unset, where LocateSpelled
  // answers nullopt.
  bool LocateSpelledInto(const Spelled& spelled, Located& located);
  // The target `name` of a rename within the source's own directory, as
  // Locate would find it, but without a look at the name as spelled (the
  // rename itself refuses to replace that one), put into `located` as
  // LocateSpelledInto does.
  void LocateBesideInto(const Located& source, char drive, std::string_view name, Located& located);
  // Takes a new stat of what `located` names when its stat is only
  // remembered: a file's mode changes without its directory.
  void RefreshRemembered(Located& located);
  static At AtOf(Volume& volume, const std::string& directory, const std::string& name);

 private:
  // Locate's answer from the listing of the directory as spelled; nullopt
  // when only the walk over every name can tell, e.g. a directory on the way
  // spelled in another case.
  std::optional<Located> LocateDirectly(const DriveMap::Completed& completed, bool strict);

  DriveMap& drives_;
  // The directory part of paths as SpellPlain found it, valid while the
  // drive map's directory changes stay the same.
  struct SpelledDirectory {
    std::uint64_t directory_changes = 0;
    char drive = 0;
    Volume* volume = nullptr;
    std::string directory;
  };
  std::unordered_map<std::string, SpelledDirectory> spelled_directories_;
  // The memo entries of the directory parts asked for last (a pass over a
  // store goes from one area's directory to another's), found again without
  // hashing; the entries of the map stay where they are.
  struct RecentPrefix {
    std::string prefix;
    const SpelledDirectory* spelled = nullptr;
  };
  std::array<RecentPrefix, 4> recent_;
  std::size_t next_recent_ = 0;
  // The memo entry of the directory part `prefix` of `path`, found or made
  // anew when the drive map's directory changes moved on; nullptr when the
  // path names no entry in a directory or `prefix` is not all ASCII. Raises
  // as Complete does.
  const SpelledDirectory* SpelledDirectoryOf(std::string_view prefix, const Text& path);
};

}  // namespace dorozov
