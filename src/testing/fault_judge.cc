/*
 * Compares the file tree a run left with the StoreModel predicted from the same store and puts the
 * differences into words. JudgeFaultRun rules on the run that met the fault, and what it accepts
 * depends on the script phase in which the fault came. CheckNextRunFinishes runs the program once
 * more on the directory and demands the finished store, by the same FinishedStoreProblems that a
 * fault during the script is held to. Problems gather as strings, so one pass can report several;
 * an empty list means that no check objected.
 */
#include "testing/fault_judge.h"

#include "testing/store_builder.h"

namespace dorozov::testing {

namespace {

const char* OperationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::kOpen:
      return "Open";
    case FileOperation::kClose:
      return "Close";
    case FileOperation::kCloseAll:
      return "CloseAll";
    case FileOperation::kRead:
      return "Read";
    case FileOperation::kReadAhead:
      return "ReadAhead";
    case FileOperation::kConsume:
      return "Consume";
    case FileOperation::kWrite:
      return "Write";
    case FileOperation::kSeek:
      return "Seek";
    case FileOperation::kLength:
      return "Length";
    case FileOperation::kDelete:
      return "Delete";
    case FileOperation::kRename:
      return "Rename";
    case FileOperation::kChangeDirectory:
      return "ChangeDirectory";
    case FileOperation::kExists:
      return "Exists";
    case FileOperation::kIdentify:
      return "Identify";
    case FileOperation::kLockDirectory:
      return "LockDirectory";
    case FileOperation::kFindFiles:
      return "FindFiles";
    case FileOperation::kSetCurrentDrive:
      return "SetCurrentDrive";
  }
  // The switch has no default case, so a compiler that checks enum switches can point out an
  // enumerator added later; a value outside the enum ends here.
  return "?";
}

const char* PhaseName(ScriptPhase phase) {
  switch (phase) {
    case ScriptPhase::kBefore:
      return "before the script";
    case ScriptPhase::kDuring:
      return "during the script";
    case ScriptPhase::kAfter:
      return "after the script";
  }
  return "?";
}

bool Has(const TreeFiles& tree, const std::string& path) { return tree.count(path) != 0; }

}  // namespace

// WriteTree with no files lays out the SYS and AREA directories before BuildStore fills them. The
// model comes from the tree read back from disk, so it describes the very bytes FreshCopy hands
// out; runs must work on copies, or template and model drift apart.
SweepStore::SweepStore(int entries, std::uint32_t seed) {
  template_dir = scratch / "template";
  GeneratedStore shares;
  shares.entries = entries;
  shares.data_size = 40;
  shares.seed = seed;
  WriteTree({}, template_dir);
  BuildStore(template_dir, GenerateStore(shares));
  model = StoreModel::FromTree(ReadTree(template_dir));
}

std::string SweepStore::FreshCopy(const std::string& name) const {
  const std::string dir = scratch / name;
  CopyTree(template_dir, dir);
  return dir;
}

std::string Describe(const OperationInfo& operation) {
  return "operation " + std::to_string(operation.index) + " " + OperationName(operation.operation) +
         "(" + std::to_string(operation.number) + ", \"" + operation.path + "\") " +
         PhaseName(operation.phase);
}

// Looks only at the new paths: if entry 5 became 3, then 3.KPX must hold the bytes 5.KPX had.
// Files left over elsewhere do not matter here.
bool AllUnderNewNames(const StoreModel& model, const TreeFiles& after) {
  for (const auto& [content, kept] : model.kept) {
    auto found = after.find(kept.new_path);
    if (found == after.end() || found->second != content) return false;
  }
  return true;
}

std::vector<std::string> FinishedStoreProblems(const StoreModel& model, const TreeFiles& after) {
  std::vector<std::string> problems;
  for (const std::string& lost : LostData(model, after)) problems.push_back(lost);
  auto index = after.find("SYS/FILES.DAT");
  if (index == after.end() || index->second != model.new_index) {
    problems.push_back("FILES.DAT is not the new index");
  }
  const TreeFiles data = DataFiles(after);
  // The two loops name what differs: the first finds extra or altered files, the second absent
  // ones.
  if (data != model.final_data) {
    for (const auto& [path, bytes] : data) {
      auto expected = model.final_data.find(path);
      if (expected == model.final_data.end()) {
        problems.push_back(path + " left over");
      } else if (expected->second != bytes) {
        problems.push_back(path + " does not hold its final data");
      }
    }
    for (const auto& [path, bytes] : model.final_data) {
      if (data.count(path) == 0) problems.push_back(path + " missing");
    }
  }
  // DataFiles leaves out the REND.BAT scripts, so a script still lying in an area is reported
  // here, like a leftover marker or FILES.TMP.
  for (const auto& [path, bytes] : after) {
    if (path != "CONFIG.DAT" && path != "SYS/FILES.DAT" && !data.count(path))
      problems.push_back(path + " left behind");
  }
  return problems;
}

NextRun CheckNextRunFinishes(const StoreModel& model, const std::string& dir,
                             std::vector<std::string>& problems, bool laid_out_anew) {
  SweepRunPlan plan;
  plan.trust_inodes = !laid_out_anew;
  const SweepRunResult next = RunSwept(dir, plan);
  const TreeFiles after = ReadTree(dir);
  if (next.exit_code != 0) {
    problems.push_back("next run ended with " + std::to_string(next.exit_code) + ":\n" +
                       next.output);
  }
  for (const std::string& problem : FinishedStoreProblems(model, after))
    problems.push_back("next run: " + problem);
  // The result tells only which way the run took, read from its screen output; whether it
  // succeeded stands in `problems`.
  return next.output.find("An unfinished sort was found") != std::string::npos ? NextRun::kResumed
                                                                               : NextRun::kFresh;
}

std::vector<std::string> JudgeFaultRun(const StoreModel& model, const SweepRunResult& result,
                                       const TreeFiles& after) {
  std::vector<std::string> problems = SideFileProblems(model, after);
  for (const std::string& lost : LostData(model, after)) problems.push_back(lost);
  // The phase and the open mode are read from the fault, so without one the judging ends here.
  if (!result.injected) {
    problems.push_back("no fault was injected");
    return problems;
  }
  const ScriptPhase phase = result.injected->operation.phase;
  std::string why;
  const std::optional<StoreStage> stage = StageOf(model, after, &why);
  // Both signs are needed: exit code 255 without the report line, or the line with another code,
  // is no fatal end.
  const bool fatal = result.exit_code == 255 && HasFatalReport(result.output);
  const bool marker = Has(after, UnfinishedMarkerPath());

  if (phase == ScriptPhase::kDuring) {
    // What the script left undone is finished after it: the run ends as an
    // uninterrupted one.
    if (result.exit_code != 0) problems.push_back("ended with " + std::to_string(result.exit_code));
    for (const std::string& problem : FinishedStoreProblems(model, after))
      problems.push_back(problem);
    return problems;
  }

  // The open rules try again with less access when an open for record
  // access is refused; the run may then finish normally.
  const std::optional<OpenMode> mode = result.injected->operation.open_mode;
  const bool retried_open =
      !result.injected->short_write && mode &&
      (*mode == OpenMode::kRecordReadWrite || *mode == OpenMode::kRecordWrite);
  // A normal end must show all its signs. The marker is tested here because StageOf does not look
  // at it for kFinished. If one sign is absent, the run must have ended fatally like the others.
  if (retried_open && result.exit_code == 0 && !HasFatalReport(result.output) &&
      stage == StoreStage::kFinished && !marker) {
    return problems;
  }
  if (!fatal) problems.push_back("no fatal end, exit " + std::to_string(result.exit_code));
  if (!stage) {
    problems.push_back("store in no allowed stage: " + why);
  } else if (phase == ScriptPhase::kBefore && *stage != StoreStage::kUnchanged) {
    problems.push_back(std::string("store ") + StageName(*stage) + " before the script ran");
  } else if (phase == ScriptPhase::kAfter && *stage != StoreStage::kRenumbered &&
             *stage != StoreStage::kFinished) {
    // After the script the data files have their final names, but FILES.TMP may not have replaced
    // FILES.DAT yet, so two stages are allowed.
    problems.push_back(std::string("store ") + StageName(*stage) + " after the script ran");
  }
  return problems;
}

}  // namespace dorozov::testing
