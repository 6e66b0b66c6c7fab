#include "completion/sort_trace.h"

#include <set>
#include <string>

#include "base/crc32.h"
#include "base/run_error.h"
#include "completion/plan_rebuild.h"
#include "pass/rename_script.h"
#include "pass/script_line.h"
#include "pass/store_preconditions.h"
#include "run/run_state.h"
#include "run/store_names.h"
#include "text/number_rules.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

constexpr std::uint64_t kMinimumIndexLength = 513;

[[noreturn]] void Refuse(const Text& path, std::string_view what) {
  RunError error(kUnfinishedRun, "Unfinished run: " + path + " " + std::string(what));
  error.set_path(path);
  throw error;
}

// The whole file `path` names, read through the journal's file number.
std::string ReadWhole(RunState& run, const Text& path) {
  return ReadWholeFile(run.files, kJournalFileNumber, path);
}

// A master script's lines: the bytes before each CR LF, and whether the
// file ends with one (a script cut off in the middle of a line does not).
struct ScriptText {
  std::vector<Text> lines;
  bool whole = true;
};

ScriptText SplitLines(std::string_view bytes) {
  ScriptText text;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos) {
      text.whole = false;
      break;
    }
    text.lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  return text;
}

// "ECHO OFF" and each area's prologue and lines, as the completion joins
// them.
std::vector<Text> MasterLines(RunState& run, const AreaLines& lines) {
  std::vector<Text> master{"ECHO OFF"};
  for (int area = 0; area < kAreaCount; ++area) {
    const Text& dir = run.settings.AreaDir(area);
    master.push_back(PrologueDriveLine(dir));
    master.push_back(PrologueDirectoryLine(dir));
    const std::vector<Text>& own = lines[static_cast<std::size_t>(area)];
    master.insert(master.end(), own.begin(), own.end());
  }
  return master;
}

bool IsStepLine(std::string_view line) { return ParseStepLine(line).has_value(); }

// Each area's delete and rename lines of a master script written for the
// directories CONFIG.DAT names; nullopt when it is no such script. A
// script cut short yields the lines it holds and `complete` false.
std::optional<AreaLines> SplitMasterScript(RunState& run, const ScriptText& script,
                                           bool& complete) {
  AreaLines lines;
  complete = false;
  const std::vector<Text>& all = script.lines;
  if (all.empty()) return lines;
  if (UpperText(all[0]) != "ECHO OFF") return std::nullopt;
  std::size_t at = 1;
  for (int area = 0; area < kAreaCount; ++area) {
    const Text& dir = run.settings.AreaDir(area);
    for (const Text& prologue : {PrologueDriveLine(dir), PrologueDirectoryLine(dir)}) {
      if (at == all.size()) return lines;
      if (UpperText(all[at]) != UpperText(prologue)) return std::nullopt;
      ++at;
    }
    while (at < all.size() && IsStepLine(all[at]))
      lines[static_cast<std::size_t>(area)].push_back(all[at++]);
  }
  if (at != all.size()) return std::nullopt;
  complete = script.whole;
  return lines;
}

bool IsPrefix(const std::vector<Text>& prefix, const std::vector<Text>& whole) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// The plan of `lines` for the directories CONFIG.DAT names, with steps
// whose files no journal recorded.
CompletionPlan PlanOf(RunState& run, const AreaLines& lines, const std::string& new_index) {
  CompletionPlan plan;
  plan.system_dir = run.settings.SystemDir();
  for (int area = 0; area < kAreaCount; ++area) {
    AreaPlan& target = plan.areas[static_cast<std::size_t>(area)];
    target.directory = run.settings.AreaDir(area);
    for (const Text& line : lines[static_cast<std::size_t>(area)]) {
      AddPlanLine(plan, area, line);
      target.steps.back().identity_recorded = false;
    }
  }
  plan.new_index_length = new_index.size();
  plan.new_index_checksum = Crc32(0, new_index);
  return plan;
}

std::optional<PlanProgress> RenamesDone(RunState& run, const CompletionPlan& plan) {
  try {
    return AssessSteps(run, plan);
  } catch (const RunError& error) {
    if (error.code() != kUnfinishedRun) throw;
    return std::nullopt;
  }
}

// FILES.TMP holds the index and FILES.DAT is gone, or is a stub no sort
// started from: the master script has run and been deleted, and only the
// rename of the index is left. Every entry's data file must be there
// under its new number.
SortTrace IndexAlone(RunState& run, const Text& new_index_path, const std::string& new_index,
                     const std::optional<std::string>& stub) {
  const std::optional<std::vector<int>> areas = NewIndexAreas(IndexImage{new_index});
  if (!areas) Refuse(new_index_path, "is not the new index of a sort (FILES.DAT is missing)");
  if (stub && !SharesHeader(IndexImage{new_index}, IndexImage{*stub})) {
    Refuse(new_index_path, "does not belong to the FILES.DAT of " + std::to_string(stub->size()) +
                               " bytes beside it");
  }
  for (std::size_t k = 1; k <= areas->size(); ++k) {
    const Text data_file = JoinText(
        {run.settings.AreaDir((*areas)[k - 1]), "\\", NumberText(static_cast<float>(k)), ".KPX"});
    if (!run.files.Exists(data_file)) {
      Refuse(data_file,
             "is missing: the data files do not carry the numbers of FILES.TMP, which holds the "
             "index while FILES.DAT is missing");
    }
  }
  SortTrace trace;
  trace.kind = SortTrace::Kind::kUnfinished;
  trace.index_alone = true;
  trace.plan = PlanOf(run, AreaLines{}, new_index);
  return trace;
}

}  // namespace

SortTrace FindSortTrace(RunState& run) {
  const Text& system_dir = run.settings.SystemDir();
  const Text script_path = StorePath(system_dir, kMasterScriptName);
  const Text new_index_path = StorePath(system_dir, kNewIndexName);
  const Text index_path = StorePath(system_dir, kIndexName);
  const bool has_script = run.files.Exists(script_path);
  const bool has_new_index = run.files.Exists(new_index_path);
  if (!has_script && !has_new_index) return {};
  CheckDirectorySettings(run);
  const bool has_index = run.files.Exists(index_path);
  const std::string new_index = has_new_index ? ReadWhole(run, new_index_path) : std::string();
  std::optional<std::string> index;
  if (has_index) index = ReadWhole(run, index_path);

  // A FILES.TMP without a whole record is what a pass stopped before its
  // first record leaves: no trace of a sort.
  if (has_new_index && new_index.size() < static_cast<std::size_t>(kRecordLength) && !has_script)
    return {};
  if (has_new_index && (!index || index->size() < kMinimumIndexLength)) {
    if (has_script)
      Refuse(script_path, "is beside FILES.TMP while FILES.DAT is missing or holds no sort");
    return IndexAlone(run, new_index_path, new_index, index);
  }
  if (!index) Refuse(script_path, "is there, but neither FILES.DAT nor FILES.TMP is");
  const IndexImage old_index{*index};
  const IndexImage new_image{new_index};

  std::optional<ScriptText> script;
  std::optional<AreaLines> script_lines;
  bool script_complete = false;
  if (has_script) {
    script = SplitLines(ReadWhole(run, script_path));
    script_lines = SplitMasterScript(run, *script, script_complete);
    if (!script_lines) {
      Refuse(script_path, "is not the master script of a sort of the directories CONFIG.DAT names");
    }
  }

  // The master script, where whole, is the plan; FILES.TMP must agree.
  std::optional<KeptRecords> kept;
  if (script_complete) {
    kept = KeptFromLines(old_index, *script_lines);
    if (!kept) {
      if (!has_new_index) Refuse(script_path, "does not agree with FILES.DAT");
    } else if (has_new_index && !IsNewIndexOf(new_image, old_index, *kept)) {
      Refuse(new_index_path, "does not agree with RENALL.BAT and FILES.DAT");
    }
  }
  // Otherwise FILES.TMP tells which records were kept.
  if (!kept) {
    if (!has_new_index) {
      // A master script cut short never ran: its own renames must all be
      // still to do.
      const std::optional<PlanProgress> progress =
          RenamesDone(run, PlanOf(run, *script_lines, std::string()));
      if (script_complete || !progress || progress->renames_done != 0)
        Refuse(script_path, "does not agree with FILES.DAT, and there is no FILES.TMP");
      SortTrace trace;
      trace.kind = SortTrace::Kind::kNothingDone;
      return trace;
    }
    const KeptReading reading = ReadKept(new_image, old_index);
    if (reading.kind == KeptReading::Kind::kNoMatch) {
      // A pass stopped before its first record leaves no trace of a sort;
      // records that are not FILES.DAT's may be the index a sort made.
      if (script || new_image.RecordCount() != 0)
        Refuse(new_index_path, "holds records that are not FILES.DAT's kept records renumbered");
      return {};
    }
    const auto consistent = [&](const KeptRecords& choice) {
      return !script || IsPrefix(script->lines, MasterLines(run, PlanLines(old_index, choice)));
    };
    if (reading.kind == KeptReading::Kind::kAmbiguous) {
      // Records with equal fields: either reading must show that nothing
      // was renamed yet, or the sort cannot be told.
      for (const KeptRecords* choice : {&reading.first, &reading.last}) {
        const std::optional<PlanProgress> progress =
            consistent(*choice)
                ? RenamesDone(run, PlanOf(run, PlanLines(old_index, *choice), new_index))
                : std::nullopt;
        if (!progress || progress->renames_done != 0) {
          Refuse(new_index_path,
                 "can be read two ways: FILES.DAT holds records with equal fields, and which "
                 "of them the sort kept cannot be told");
        }
      }
      SortTrace trace;
      trace.kind = SortTrace::Kind::kNothingDone;
      return trace;
    }
    if (!consistent(reading.first))
      Refuse(script_path, "does not agree with FILES.DAT and FILES.TMP");
    kept = reading.first;
  }

  SortTrace trace;
  trace.plan = PlanOf(run, PlanLines(old_index, *kept), new_index);
  trace.progress = AssessSteps(run, trace.plan);
  if (trace.progress.renames_done == 0) {
    trace.kind = SortTrace::Kind::kNothingDone;
    return trace;
  }
  if (!has_new_index) Refuse(new_index_path, "is missing, yet RENALL.BAT has renamed data files");
  if (!script_complete && script) Refuse(script_path, "is cut short, yet data files were renamed");
  if (new_index.size() % kRecordLength != 0)
    Refuse(new_index_path, "ends in a partial record, yet data files were renamed");
  trace.kind = SortTrace::Kind::kUnfinished;
  return trace;
}

void CheckPlanAgainstIndexes(RunState& run, const CompletionPlan& plan) {
  const Text& system_dir = plan.system_dir;
  const Text journal = StorePath(system_dir, kJournalName);
  const auto damaged = [&] {
    run.completion_pending = false;  // nothing a next run could finish
    RunError error(kUnfinishedRun,
                   "Unfinished run: " + journal +
                       " is damaged: its steps are not the ones FILES.DAT and FILES.TMP call for");
    error.set_path(journal);
    throw error;
  };
  AreaLines lines;
  for (std::size_t area = 0; area < plan.areas.size(); ++area) {
    for (const PlanStep& step : plan.areas[area].steps) {
      lines[area].push_back(StepLine(
          ScriptStep{.rename = step.rename, .name = step.name, .new_name = step.new_name}));
    }
  }
  const Text new_index_path = StorePath(system_dir, kNewIndexName);
  const Text index_path = StorePath(system_dir, kIndexName);
  const bool has_new_index = run.files.Exists(new_index_path);
  std::optional<std::string> index;
  if (run.files.Exists(index_path)) index = ReadWhole(run, index_path);
  const bool index_is_new = index && index->size() == plan.new_index_length &&
                            Crc32(0, *index) == plan.new_index_checksum;
  if (has_new_index && index && !index_is_new) {
    // The old index is still there: the plan must be exactly its own.
    const IndexImage old_index{*index};
    const std::optional<KeptRecords> kept = KeptFromLines(old_index, lines);
    if (!kept || !IsNewIndexOf(IndexImage{ReadWhole(run, new_index_path)}, old_index, *kept))
      damaged();
    return;
  }
  // The old index is gone: what the new index keeps must survive the plan.
  std::string new_index;
  if (has_new_index) {
    new_index = ReadWhole(run, new_index_path);
  } else if (index) {
    new_index = *index;
  } else {
    return;  // no index at all: the check of the new index refuses it
  }
  const std::optional<std::vector<int>> areas = NewIndexAreas(IndexImage{new_index});
  if (!areas) return;  // not the recorded new index: its own check refuses it
  std::array<std::set<Text>, 3> kept_names;
  for (std::size_t k = 1; k <= areas->size(); ++k) {
    kept_names[static_cast<std::size_t>((*areas)[k - 1])].insert(
        JoinText({NumberText(static_cast<float>(k)), ".KPX"}));
  }
  for (std::size_t area = 0; area < plan.areas.size(); ++area) {
    const std::vector<PlanStep>& steps = plan.areas[area].steps;
    // Walked backwards: the kept names that a later rename gives a file.
    std::set<Text> given_later;
    for (std::size_t i = steps.size(); i-- > 0;) {
      const PlanStep& step = steps[i];
      const Text named = UpperText(step.rename ? step.new_name : step.name);
      const bool kept_name = kept_names[area].count(named) != 0;
      if (step.rename) {
        if (!kept_name) damaged();
        given_later.insert(named);
      } else if (kept_name && given_later.count(named) == 0) {
        damaged();
      }
    }
  }
}

}  // namespace dorozov
