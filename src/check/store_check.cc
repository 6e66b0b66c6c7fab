#include "check/store_check.h"

#include <array>
#include <optional>
#include <string>

#include "base/run_error.h"
#include "check/area_check.h"
#include "check/check_words.h"
#include "check/entry_check.h"
#include "completion/completion_journal.h"
#include "completion/finish_completion.h"
#include "completion/sort_trace.h"
#include "completion/unfinished_run.h"
#include "config/read_configuration.h"
#include "files/host_file_services.h"
#include "pass/store_preconditions.h"
#include "run/check_break.h"
#include "run/run_state.h"
#include "run/store_names.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

constexpr std::string_view kUntilFinished =
    "; a run finishes it, and the rest of the store is checked once it is finished";

Text SettingObject(int slot) { return "CONFIG.DAT setting " + std::to_string(slot); }

// The directory settings as the pass refuses them, each one told; and area
// settings that name one directory. Returns which areas repeat an earlier
// one's directory, whose listing is left out.
std::array<bool, 3> CheckSettings(RunState& run, CheckFindings& findings) {
  for (int slot = SettingTable::kSystemDir; slot < SettingTable::kFirstAreaDir + kAreaCount;
       ++slot) {
    try {
      CheckDirectorySetting(run, slot);
    } catch (const RunError& error) {
      findings.Error("directory-setting", SettingObject(slot),
                     JoinText({error.message(), "; a sort refuses the store"}));
    }
  }
  std::array<bool, 3> repeated{};
  std::array<std::optional<DirectoryPlace>, 3> places;
  for (int area = 0; area < kAreaCount; ++area) {
    CheckBreak(run);
    places[static_cast<std::size_t>(area)] = run.files.PlaceOf(run.settings.AreaDir(area));
  }
  for (int second = 1; second < kAreaCount; ++second) {
    for (int first = 0; first < second; ++first) {
      const auto& a = places[static_cast<std::size_t>(first)];
      const auto& b = places[static_cast<std::size_t>(second)];
      const bool same = (a && b && *a == *b) || UpperText(run.settings.AreaDir(first)) ==
                                                    UpperText(run.settings.AreaDir(second));
      if (!same || repeated[static_cast<std::size_t>(second)]) continue;
      repeated[static_cast<std::size_t>(second)] = true;
      findings.Error(
          "shared-directory",
          JoinText({"CONFIG.DAT settings ", std::to_string(SettingTable::kFirstAreaDir + first),
                    " and ", std::to_string(SettingTable::kFirstAreaDir + second)}),
          JoinText({"areas ", std::to_string(first), " and ", std::to_string(second),
                    " name one directory, ", run.settings.AreaDir(second),
                    "; a sort refuses the store"}));
    }
  }
  return repeated;
}

// Takes the store's lock as a run does: SystemDir's, then each area's that
// can be reached. False, after a finding, when the store cannot be locked.
bool TakeStoreLock(RunState& run, CheckFindings& findings) {
  const Text& system_dir = run.settings.SystemDir();
  try {
    LockStore(run);
  } catch (const RunError& error) {
    const Text object = error.path().empty() ? system_dir : error.path();
    if (error.code() == kPermissionDenied) {
      findings.Stop("locked", object, JoinText({ErrorWords(error), "; check again once it ends"}));
    } else {
      findings.Stop("system-directory", object, ErrorWords(error));
    }
    return false;
  }
  return true;
}

// The traces that a sort left without a journal, by name.
Text TraceNames(RunState& run) {
  Text names;
  for (const std::string_view name : {kMasterScriptName, kNewIndexName}) {
    if (run.files.Exists(JoinText({run.settings.SystemDir(), "\\", name})))
      names += JoinText({names.empty() ? "" : " and ", name});
  }
  return names;
}

// A journal of an unfinished sort, or the traces of one left without a
// journal, told with how far it came. False when there is one (or one that
// cannot be read), so that the rest of the store waits for its finish.
bool CheckUnfinishedSort(RunState& run, CheckFindings& findings) {
  const Text& system_dir = run.settings.SystemDir();
  const Text journal = StorePath(system_dir, kJournalName);
  std::optional<CompletionPlan> plan;
  try {
    CheckBreak(run);
    plan = FindUnfinishedCompletion(run);
  } catch (const RunError& error) {
    // A journal beside directory settings the sort refuses: told with them.
    if (error.code() == kDirectoryWithoutDrive) return false;
    findings.Error("journal", error.path().empty() ? journal : error.path(),
                   JoinText({ErrorWords(error), "; a sort refuses the store"}));
    return false;
  }
  try {
    CheckBreak(run);
    if (plan) {
      const PlanProgress progress = AssessPlan(run, *plan);
      findings.Error("unfinished-sort", system_dir,
                     JoinText({"a sort stopped with its journal ", kJournalName, ": renames done ",
                               std::to_string(progress.renames_done), ", to do ",
                               std::to_string(progress.renames_left), kUntilFinished}));
      return false;
    }
    const Text traces = TraceNames(run);
    const SortTrace trace = FindSortTrace(run);
    if (trace.kind != SortTrace::Kind::kUnfinished) return true;
    if (trace.index_alone) {
      findings.Error("unfinished-sort", system_dir,
                     JoinText({"a sort stopped without a journal (", traces,
                               "): FILES.DAT is gone and FILES.TMP holds the new index; renames "
                               "done all, to do 0",
                               kUntilFinished}));
    } else {
      findings.Error("unfinished-sort", system_dir,
                     JoinText({"a sort stopped without a journal (", traces, "): renames done ",
                               std::to_string(trace.progress.renames_done), ", to do ",
                               std::to_string(trace.progress.renames_left), kUntilFinished}));
    }
  } catch (const RunError& error) {
    if (error.code() == kDirectoryWithoutDrive) return false;
    findings.Error("unfinished-sort", error.path().empty() ? system_dir : error.path(),
                   JoinText({ErrorWords(error), "; a sort refuses the store"}));
  }
  return false;
}

// What a sort that stopped before it renamed anything left in SystemDir.
void CheckLeftovers(RunState& run, CheckFindings& findings) {
  const Text& system_dir = run.settings.SystemDir();
  struct Leftover {
    std::string_view name;
    std::string_view words;
  };
  const Leftover leftovers[] = {
      {kNewIndexName, "a new index left by a sort that stopped; a sort writes it anew"},
      {kMasterScriptName, "a master script left by a sort that stopped; a sort deletes it"},
      {kJournalDraftName, "a journal's draft left by a sort that stopped; a sort deletes it"},
  };
  for (const Leftover& leftover : leftovers) {
    CheckBreak(run);
    const Text path = JoinText({system_dir, "\\", leftover.name});
    if (run.files.Exists(path)) findings.Warning("leftover", path, Text(leftover.words));
  }
}

// The places where a run creates its own files, as it meets them: a link,
// a pipe, a device or a directory there is refused, and so is a place it
// cannot write. The area scripts are opened together, as the pass holds
// them. Opens through `run`'s services, which write to a scratch directory.
void CheckPlaces(RunState& run, CheckFindings& findings) {
  constexpr int kFirstPlaceNumber = 10;
  const std::vector<Text> places = NewFilePlaces(run);
  for (std::size_t i = 0; i < places.size(); ++i) {
    CheckBreak(run);
    try {
      run.files.CheckNewFilePlace(places[i]);
    } catch (const RunError& error) {
      findings.Error("unsafe-place", places[i],
                     JoinText({error.message(), "; a sort refuses the store"}));
      continue;
    }
    try {
      run.files.Open(kFirstPlaceNumber + static_cast<int>(i), places[i], OpenMode::kOutput);
    } catch (const RunError& error) {
      // Two areas in one directory are told with the settings.
      if (error.code() == kFileAlreadyOpen) continue;
      findings.Error("not-writable", places[i],
                     JoinText({"a sort cannot create it (", ErrorWords(error), ")"}));
    }
  }
  run.files.CloseAll();
}

}  // namespace

void CheckStore(RunState& run, HostFileServices& store, CheckFindings& findings) {
  try {
    ReadConfiguration(run);
  } catch (const RunError& error) {
    findings.Stop("config", error.path().empty() ? Text("CONFIG.DAT") : error.path(),
                  ErrorWords(error));
    return;
  }
  run.files.Close(kConfigFileNumber);
  const std::array<bool, 3> repeated = CheckSettings(run, findings);
  if (!TakeStoreLock(run, findings)) return;
  if (!CheckUnfinishedSort(run, findings)) return;
  CheckLeftovers(run, findings);

  const Text index_path = StorePath(run.settings.SystemDir(), kIndexName);
  try {
    CheckBreak(run);
    if (!run.files.Exists(index_path)) {
      findings.Stop("index", index_path,
                    "there is no index: a sort creates it empty and sorts nothing");
      return;
    }
    const EntryJudgement judgement = CheckEntries(run, index_path, findings);
    CheckAreaDirectories(run, store, judgement, repeated, findings);
  } catch (const RunError& error) {
    findings.Stop("index", error.path().empty() ? index_path : error.path(), ErrorWords(error));
    return;
  }
  CheckPlaces(run, findings);
}

}  // namespace dorozov
