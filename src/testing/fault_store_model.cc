/*
 * Predicts from the tree of a store what a complete run must make of it, and compares later trees
 * with that prediction. FromTree walks the index once to build the new index and the scripts, then
 * replays the script lines on the data files to get the final data. LostData, SideFileProblems and
 * StageOf each check a different side of a tree: the entries' data, the run's own files, and how
 * far the run had come. Data is recognized by its content rather than its name, so the kept
 * entries must all differ in content.
 */
#include "testing/fault_store_model.h"

#include <set>
#include <stdexcept>

namespace dorozov::testing {

namespace {

constexpr std::size_t kRecord = 256;
// Bytes 4 to 114 of a record are carried into the new index as they are; those from here on become
// zeros.
constexpr std::size_t kFieldsEnd = 115;
constexpr char kIndexPath[] = "SYS/FILES.DAT";
constexpr char kNewIndexPath[] = "SYS/FILES.TMP";
constexpr char kMasterPath[] = "SYS/RENALL.BAT";
// SideFileProblems accepts the marker and its draft whatever they hold; StageOf asks only whether
// the marker is there.
constexpr char kMarkerPath[] = "SYS/RENUMBER.RUN";
constexpr char kMarkerDraftPath[] = "SYS/RENUMBER.TMP";

std::string AreaDir(int area) { return "AREA" + std::to_string(area); }
std::string ScriptPath(int area) { return AreaDir(area) + "/REND.BAT"; }
std::string DataPath(int area, int number) {
  return AreaDir(area) + "/" + std::to_string(number) + ".KPX";
}

// A field of spaces and decimal digits; -1 when it holds anything else.
int PlainNumber(std::string_view field) {
  // Spaces are skipped wherever they stand, so "  12" gives 12 and a blank field gives 0. FromTree
  // thus rejects a blank entry number but takes a blank area as area 0. Its fields have at most
  // four characters, so the value cannot overflow.
  int value = 0;
  bool digits = false;
  for (char c : field) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    digits = true;
  }
  return digits ? value : 0;
}

// RightJustified(12, 4) gives two spaces and "12". The number must fit the width, as the
// subtraction is unsigned and would wrap.
std::string RightJustified(int number, std::size_t width) {
  std::string text = std::to_string(number);
  return std::string(width - text.size(), ' ') + text;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The pointer leads into `tree` and holds only as long as that entry does.
const std::string* Find(const TreeFiles& tree, const std::string& path) {
  auto found = tree.find(path);
  return found == tree.end() ? nullptr : &found->second;
}

// Accepts a file cut off between two lines, also an empty or a complete one. Of "C:\r\nCD
// C:\AREA0\r\n" the start "C:\r\n" passes, while "C:\r\nCD" fails for want of its line end.
bool IsStartOfLines(const std::string& got, const std::string& expected) {
  if (got.size() > expected.size() || expected.compare(0, got.size(), got) != 0) return false;
  return got.empty() || got.ends_with("\r\n");
}

}  // namespace

std::string UnfinishedMarkerPath() { return kMarkerPath; }

TreeFiles DataFiles(const TreeFiles& tree) {
  TreeFiles data;
  for (const auto& [path, bytes] : tree) {
    // Goes by path alone, so a stray file in an area counts as data and makes the data comparisons
    // fail.
    if (!path.starts_with("AREA") || path.ends_with("/REND.BAT")) continue;
    data[path] = bytes;
  }
  return data;
}

StoreModel StoreModel::FromTree(const TreeFiles& before) {
  StoreModel model;
  const std::string* index = Find(before, kIndexPath);
  if (index == nullptr) throw std::runtime_error("no FILES.DAT");
  model.original_index = *index;
  model.original_data = DataFiles(before);

  std::vector<std::string> script[3];
  for (int area = 0; area < 3; ++area) {
    // These two lines only set the drive and directory; the replay below starts at index 2 to pass
    // over them.
    script[area] = {"C:", "CD C:\\" + AreaDir(area)};
  }
  // The division drops an incomplete record at the end, so the fixed offsets below stay inside a
  // full record.
  const std::size_t records = index->size() / kRecord;
  int new_number = 0;
  for (std::size_t r = 0; r < records; ++r) {
    const std::string_view record = std::string_view(*index).substr(r * kRecord, kRecord);
    const std::string carried(record.substr(4, kFieldsEnd - 4));
    // The new record is 4 bytes of number, 111 carried and 141 zeros, again 256.
    const std::string tail(kRecord - kFieldsEnd, '\0');
    // The first record stands for no entry: it keeps number 0 and has no data file or script line.
    if (r == 0) {
      model.new_index += RightJustified(0, 4) + carried + tail;
      continue;
    }
    const int old_number = PlainNumber(record.substr(0, 4));
    const int area = PlainNumber(record.substr(103, 2));
    // Must come before `area` is used, as it indexes the three scripts.
    if (old_number <= 0 || area < 0 || area > 2) throw std::runtime_error("not a plain store");
    const bool live = record[59] == '1';
    const std::string old_path = DataPath(area, old_number);
    const std::string* content = Find(model.original_data, old_path);
    // A dropped entry takes no new number, so the later ones move down. Its DEL line is written
    // even when the data file was absent already.
    if (!live || content == nullptr) {
      script[area].push_back("DEL " + std::to_string(old_number) + ".KPX");
      continue;
    }
    // One count runs through all areas. With entries 1, 2 and 3 in area 0 and 2 not live, 1 stays
    // as it is, 2 gives "DEL 2.KPX", and 3 becomes 2 by "DEL 2.KPX" and "REN 3.KPX 2.KPX".
    ++new_number;
    model.new_index += RightJustified(new_number, 4) + carried + tail;
    model.kept[*content] = Kept{old_path, DataPath(area, new_number)};
    // An entry that keeps its number gets no lines; the DEL below would delete its own data.
    if (new_number == old_number) continue;
    // Clears the target first, because a rename onto an existing name does nothing in the replay.
    script[area].push_back("DEL " + std::to_string(new_number) + ".KPX");
    script[area].push_back("REN " + std::to_string(old_number) + ".KPX " +
                           std::to_string(new_number) + ".KPX");
  }

  std::vector<std::string> master = {"ECHO OFF"};
  model.final_data = model.original_data;
  for (int area = 0; area < 3; ++area) {
    model.area_scripts[area] = Lines(script[area]);
    master.insert(master.end(), script[area].begin(), script[area].end());
    // Each line as the interpreter carries it out in the area's directory.
    for (std::size_t i = 2; i < script[area].size(); ++i) {
      const std::string& line = script[area][i];
      if (line.starts_with("DEL ")) {
        model.final_data.erase(AreaDir(area) + "/" + line.substr(4));
        continue;
      }
      // The search starts behind "REN ". In "REN 3.KPX 2.KPX" the space is at 9, so the old name
      // is the 5 characters from 4 and the new name starts at 10.
      const std::size_t space = line.find(' ', 4);
      const std::string from = AreaDir(area) + "/" + line.substr(4, space - 4);
      const std::string to = AreaDir(area) + "/" + line.substr(space + 1);
      auto source = model.final_data.find(from);
      if (source == model.final_data.end() || model.final_data.count(to) != 0) continue;
      // The bytes are copied before the old entry is erased, since `source` points into that
      // entry.
      model.final_data[to] = source->second;
      model.final_data.erase(source);
    }
  }
  model.master_script = Lines(master);
  return model;
}

const char* StageName(StoreStage stage) {
  switch (stage) {
    case StoreStage::kUnchanged:
      return "unchanged";
    case StoreStage::kMidScript:
      return "mid-script";
    case StoreStage::kRenumbered:
      return "renumbered";
    case StoreStage::kFinished:
      return "finished";
  }
  return "?";
}

std::vector<std::string> LostData(const StoreModel& model, const TreeFiles& after) {
  std::vector<std::string> problems;
  std::map<std::string, std::vector<std::string>> where;
  for (const auto& [path, bytes] : DataFiles(after)) where[bytes].push_back(path);
  for (const auto& [content, kept] : model.kept) {
    auto found = where.find(content);
    if (found == where.end()) {
      problems.push_back("data of " + kept.old_path + " is gone");
      continue;
    }
    // Kept data must be in exactly one place, under its old or its new name; a second copy is a
    // problem too.
    if (found->second.size() != 1 ||
        (found->second[0] != kept.old_path && found->second[0] != kept.new_path)) {
      std::string places;
      for (const std::string& path : found->second) places += " " + path;
      problems.push_back("data of " + kept.old_path + " found at" + places);
    }
  }
  // Dropped data may be deleted, never moved or copied.
  for (const auto& [path, bytes] : DataFiles(after)) {
    // Kept contents were judged above. A kept file cut short no longer matches there, so it is
    // reported both as gone and here.
    if (model.kept.count(bytes) != 0) continue;
    const std::string* original = Find(model.original_data, path);
    if (original == nullptr || *original != bytes) {
      problems.push_back(path + " holds data it did not hold before");
    }
  }
  return problems;
}

std::vector<std::string> SideFileProblems(const StoreModel& model, const TreeFiles& after) {
  std::vector<std::string> problems;
  for (const auto& [path, bytes] : after) {
    if (path == "CONFIG.DAT" || path == kIndexPath || path == kMarkerPath ||
        path == kMarkerDraftPath)
      continue;
    if (path == kNewIndexPath) {
      // The new index may stop after any whole record: 512 bytes can pass, 300 cannot. A file
      // longer than the expected index fails the comparison below.
      if (bytes.size() % kRecord != 0) {
        problems.push_back("FILES.TMP holds " + std::to_string(bytes.size()) + " bytes");
      } else if (model.new_index.compare(0, bytes.size(), bytes) != 0) {
        problems.push_back("FILES.TMP is not the start of the new index");
      }
      continue;
    }
    if (path == kMasterPath) {
      if (!IsStartOfLines(bytes, model.master_script)) {
        problems.push_back("RENALL.BAT is not whole lines of the master script");
      }
      continue;
    }
    bool script = false;
    for (int area = 0; area < 3; ++area) {
      if (path != ScriptPath(area)) continue;
      script = true;
      if (!IsStartOfLines(bytes, model.area_scripts[area])) {
        problems.push_back(path + " is not whole lines of its script");
      }
    }
    if (script) continue;
    // Checks only that the name is known from before or after the run; LostData judges the
    // contents.
    if (model.original_data.count(path) == 0 && model.final_data.count(path) == 0) {
      problems.push_back("unexpected file " + path);
    }
  }
  return problems;
}

std::optional<StoreStage> StageOf(const StoreModel& model, const TreeFiles& after,
                                  std::string* why) {
  const std::string* index = Find(after, kIndexPath);
  const std::string* new_index = Find(after, kNewIndexPath);
  const bool marker = Find(after, kMarkerPath) != nullptr;
  const std::string* master = Find(after, kMasterPath);
  // What makes the next run refuse.
  const bool refusal = marker || master != nullptr;
  const TreeFiles data = DataFiles(after);
  const bool old_index = index != nullptr && *index == model.original_index;
  const bool complete_new_index = new_index != nullptr && *new_index == model.new_index;

  // Leftover side files do not count against this stage, so a marker or a partial FILES.TMP may
  // lie beside the untouched store.
  if (old_index && data == model.original_data) return StoreStage::kUnchanged;
  if (index != nullptr && *index == model.new_index && new_index == nullptr &&
      data == model.final_data) {
    return StoreStage::kFinished;
  }
  // FILES.DAT may be old or already missing, as long as the complete FILES.TMP can still replace
  // it. This test must precede the next one, which would also take final data beside an old index
  // for mid-script.
  if (data == model.final_data && complete_new_index && (index == nullptr || old_index) && marker) {
    return StoreStage::kRenumbered;
  }
  if (old_index && complete_new_index && refusal && LostData(model, after).empty()) {
    return StoreStage::kMidScript;
  }
  // From here on only the explanation is built, so `why` must not be null when no stage fits. The
  // set counts a path once, whether its file was altered, added or removed.
  std::set<std::string> changed;
  for (const auto& [path, bytes] : data) {
    auto original = model.original_data.find(path);
    if (original == model.original_data.end() || original->second != bytes) changed.insert(path);
  }
  for (const auto& [path, bytes] : model.original_data) {
    if (data.count(path) == 0) changed.insert(path);
  }
  *why = std::string("FILES.DAT ") +
         (index == nullptr            ? "missing"
          : old_index                 ? "old"
          : *index == model.new_index ? "new"
                                      : "other") +
         ", FILES.TMP " +
         (new_index == nullptr ? "missing"
          : complete_new_index ? "complete"
                               : "partial") +
         ", marker " + (marker ? "present" : "missing") + ", RENALL.BAT " +
         (master != nullptr ? "present" : "missing") + ", " + std::to_string(changed.size()) +
         " data files changed, data " + (data == model.final_data ? "final" : "not final");
  return std::nullopt;
}

}  // namespace dorozov::testing
