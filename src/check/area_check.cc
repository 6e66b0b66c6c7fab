#include "check/area_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "base/shift_jis.h"
#include "base/sjis_codec.h"
#include "check/check_words.h"
#include "files/host_names.h"
#include "files/shell_services.h"
#include "pass/script_line.h"
#include "run/check_break.h"
#include "run/run_state.h"
#include "run/store_names.h"
#include "text/number_rules.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

struct HostEntry {
  std::string name;
  struct stat info {};
};

// The entries of host directory `directory`, by name; nullopt when it
// cannot be read (the check of the places the run writes tells why).
std::optional<std::vector<HostEntry>> ListDirectory(const std::string& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return std::nullopt;
  std::vector<HostEntry> entries;
  while (const dirent* found = ::readdir(listing)) {
    const std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    HostEntry entry{name, {}};
    if (::fstatat(::dirfd(listing), name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(std::move(entry));
  }
  ::closedir(listing);
  std::sort(entries.begin(), entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  return entries;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// True when `name` (Shift-JIS) is a name DOS can give: one to eight
// characters, then optionally a dot and one to three, none of them a space,
// a control character or one that file names exclude.
bool IsEightThree(std::string_view name) {
  constexpr std::string_view kExcluded = " \"*+,/:;<=>?[\\]|.";
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (dot != std::string_view::npos && extension.empty()) return false;
  for (const std::string_view part : {base, extension}) {
    for (std::size_t at = 0; at < part.size(); at += CharLength(part, at)) {
      const auto byte = static_cast<unsigned char>(part[at]);
      if (CharLength(part, at) == 2) continue;
      if (IsLeadByte(byte) || byte < 0x20 || byte == 0x7F ||
          kExcluded.find(static_cast<char>(byte)) != std::string_view::npos)
        return false;
    }
  }
  return true;
}

// What the name of a host entry keeps DOS from seeing or telling apart;
// empty when nothing.
Text NameFault(const HostEntry& entry) {
  const std::string& name = entry.name;
  if (S_ISLNK(entry.info.st_mode)) return "it is a symbolic link, which DOS has no notion of";
  if (S_ISFIFO(entry.info.st_mode) || S_ISCHR(entry.info.st_mode) || S_ISBLK(entry.info.st_mode) ||
      S_ISSOCK(entry.info.st_mode))
    return "it is a named pipe, a device or a socket, not a file";
  if (S_ISDIR(entry.info.st_mode) && EndsWith(NameKey(name), ".KPX"))
    return "it is a directory named like a data file";
  bool sjis = true;
  if (IsUtf8(name)) {
    Utf8ToSjis(name, &sjis);
    if (!sjis) return "its name has characters that Shift-JIS lacks; DOS cannot name it";
  } else {
    SjisToUtf8(name, &sjis);
    if (!sjis) return "its name is neither UTF-8 nor Shift-JIS; DOS cannot name it";
  }
  if (!IsEightThree(UpperText(DosName(name))))
    return "its name is not an 8.3 name; DOS cannot name it";
  return Text();
}

// What stands under one DOS name of an area directory.
struct Holder {
  std::string host_name;
  bool orphan = false;
  bool regular = false;
};

// Follows `lines` (an area's DEL and REN lines in script order) over
// `holders` (by NameKey) and returns the host names of the orphans a
// delete line removes, each with the new number it clears.
std::map<std::string, Text> OrphansDeleted(std::map<std::string, Holder> holders,
                                           const std::vector<Text>& lines) {
  std::map<std::string, Text> deleted;
  for (const Text& line : lines) {
    const std::optional<ScriptStep> step = ParseStepLine(line);
    if (!step) continue;
    if (!step->rename) {
      const Text name(step->name);
      const auto found = holders.find(NameKey(name));
      if (found == holders.end()) continue;
      if (found->second.orphan && found->second.regular)
        deleted[found->second.host_name] = name.substr(0, name.size() - 4);
      holders.erase(found);
    } else {
      const auto from = holders.find(NameKey(step->name));
      if (from == holders.end()) continue;
      Holder moved = from->second;
      holders.erase(from);
      holders[NameKey(step->new_name)] = moved;
    }
  }
  return deleted;
}

}  // namespace

void CheckAreaDirectories(RunState& run, ShellServices& shell, const EntryJudgement& judgement,
                          const std::array<bool, 3>& skip, CheckFindings& findings) {
  const AreaLines lines =
      judgement.too_short ? AreaLines{} : PlanLines(judgement.index, judgement.kept);
  // The new number each kept record gets, by record.
  std::map<std::uint32_t, std::size_t> new_numbers;
  for (std::size_t k = 0; k < judgement.kept.size(); ++k) new_numbers[judgement.kept[k]] = k + 1;
  for (int area = 0; area < kAreaCount; ++area) {
    if (skip[static_cast<std::size_t>(area)]) continue;
    const Text& dir = run.settings.AreaDir(area);
    CheckBreak(run);
    std::optional<std::vector<HostEntry>> entries;
    try {
      entries = ListDirectory(shell.HostPath(dir));
    } catch (const RunError&) {
      // A directory setting the host cannot place: told with the places.
    }
    if (!entries) continue;
    // The data files of this area's entries, by NameKey, with the record.
    std::map<std::string, std::uint32_t> named;
    for (std::size_t i = 1; i < judgement.entries.size(); ++i) {
      const CheckedEntry& entry = judgement.entries[i];
      if (entry.in_area && entry.area == area)
        named[NameKey(JoinText({entry.number_text, ".KPX"}))] = static_cast<std::uint32_t>(i + 1);
    }
    std::map<std::string, std::vector<const HostEntry*>> by_key;
    for (const HostEntry& entry : *entries) by_key[NameKey(entry.name)].push_back(&entry);

    std::map<std::string, Holder> holders;
    for (const auto& [key, group] : by_key) {
      const Text first = JoinText({dir, "\\", DosName(group[0]->name)});
      if (group.size() > 1) {
        Text names;
        for (const HostEntry* entry : group)
          names += JoinText({names.empty() ? "" : ", ", DosName(entry->name)});
        findings.Warning("name", first,
                         JoinText({"DOS sees ", names,
                                   " as one name; a sort renames or deletes only one of them"}));
      }
      for (const HostEntry* entry : group) {
        const Text fault = NameFault(*entry);
        if (!fault.empty())
          findings.Warning("name", JoinText({dir, "\\", DosName(entry->name)}), fault);
      }
      if (key == kAreaScriptName) {
        findings.Warning("leftover", first,
                         "an area script left by a sort that stopped; a sort deletes it");
      }
      const bool orphan = EndsWith(key, ".KPX") && named.count(key) == 0;
      holders[key] = Holder{group[0]->name, orphan, S_ISREG(group[0]->info.st_mode)};
    }

    const std::map<std::string, Text> deleted =
        OrphansDeleted(holders, lines[static_cast<std::size_t>(area)]);
    for (const auto& [key, holder] : holders) {
      if (!holder.orphan || !holder.regular) continue;
      const Text object = JoinText({dir, "\\", DosName(holder.host_name)});
      const auto removed = deleted.find(holder.host_name);
      if (removed == deleted.end()) {
        findings.Warning("orphan", object, "no entry names this data file; a sort leaves it");
        continue;
      }
      // The kept record that receives the number the delete line clears.
      const double number = NumberValue(removed->second);
      std::uint32_t record = 0;
      for (const auto& [r, k] : new_numbers) {
        if (static_cast<double>(k) == number) record = r;
      }
      const CheckedEntry& receiver = judgement.entries[record == 0 ? 0 : record - 1];
      findings.Warning("orphan-deleted", object,
                       JoinText({"no entry names this data file, and it stands at new number ",
                                 removed->second, " of entry ", receiver.number_text, " (record ",
                                 std::to_string(record), "): a sort deletes it"}));
    }
  }
}

}  // namespace dorozov
