#include "completion/finish_completion.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/run_error.h"
#include "base/scope_end.h"
#include "completion/completion_journal.h"
#include "completion/plan_names.h"
#include "run/run_state.h"
#include "run/store_names.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

using Step = PlanProgress::Step;

Text InArea(const AreaPlan& area, const Text& name) {
  return JoinText({area.directory, "\\", name});
}

// Refuses a file that is not the one the journal recorded, saying how it
// differs; no rerun helps until it is.
[[noreturn]] void RefuseChanged(RunState& run, const Text& path, std::string_view how) {
  RunError error(kUnfinishedRun, "Unfinished run: " + path +
                                     " is not the file the unfinished sort recorded (" +
                                     std::string(how) + ")");
  error.set_path(path);
  run.unfinished_advice = "the unfinished sort was left as it is; it can be finished once " + path +
                          " is the file it recorded again, and running dorozov "
                          "again before that changes nothing";
  throw error;
}

// Neither name of a rename holds a file where no journal recorded which.
[[noreturn]] void RefuseLost(const Text& from, const Text& to) {
  RunError error(kUnfinishedRun, "Unfinished run: neither " + from + " nor " + to +
                                     " holds a file, though the unfinished sort renames one");
  error.set_path(from);
  throw error;
}

// Raises `error` again, naming the file it is about: the report shows the code's own message and
// the place of the step that failed; the path goes with it to standard error.
[[noreturn]] void RaiseNaming(const RunError& error, const Text& path,
                              const char* file = __builtin_FILE(),
                              unsigned line = __builtin_LINE()) {
  RunError named(error.code(), file, line);
  named.set_path(path);
  named.set_note(error.note());
  throw named;
}

// Checks that the file `name` in the area's directory is the step's file. Where the file system
// keeps inodes: size, time and inode agree. Where it does not (FAT, FUSE, shares), times
// move by whole seconds across renames and remounts, so size and the CRC of
// the bytes the journal recorded decide.
// Where the area directory is no longer the one the journal recorded (the
// store was copied, moved or restored), inodes say nothing: size and time
// decide there. Raises 94 saying how the file differs.
void CheckStepFile(RunState& run, const PlanStep& step, const FileIdentity& found,
                   const AreaPlan& area, const Text& name, bool moved) {
  if (!step.identity_recorded) return;
  const FileIdentity& recorded = step.identity;
  if (found.size != recorded.size) {
    RefuseChanged(run, InArea(area, name),
                  "its size is " + std::to_string(found.size) + " bytes, the sort recorded " +
                      std::to_string(recorded.size));
  }
  if (step.content_crc) {
    const Text path = InArea(area, name);
    if (ContentChecksum(run, path) != *step.content_crc)
      RefuseChanged(run, path, "its bytes are not the ones the sort recorded");
    return;
  }
  FileIdentity by_size_and_time = recorded;
  by_size_and_time.inode_kept = false;
  if (!found.SameAs(by_size_and_time))
    RefuseChanged(run, InArea(area, name),
                  "its modification time is not the one the sort recorded");
  if (!moved && !found.SameAs(recorded))
    RefuseChanged(run, InArea(area, name),
                  "its size and time agree, but it is another file: its inode differs");
}

// Which renames of one area are done, from the names alone: a rename is
// done when its new name holds a file and its old name is free or holds the
// file of a later rename that is done; it is still to do when its old name
// still holds its file. That holds for whatever subset of the steps reached
// the disk, in any order, since a failed or lost step changes nothing. The
// recorded identities only confirm it: a file whose size or time disagrees
// was changed by someone else.
void AssessArea(RunState& run, const AreaPlan& area, std::vector<Step>& states,
                PlanProgress& progress) {
  const std::size_t count = area.steps.size();
  states.assign(count, Step::kToDo);
  const std::optional<DirectoryPlace> now = run.files.PlaceOf(area.directory);
  const bool moved = area.place && now && !(*area.place == *now);
  // Every name of the plan, looked up in one look at the directory: a
  // delete's name, a rename's source and its target.
  std::vector<Text> names;
  names.reserve(count * 2);
  for (const PlanStep& step : area.steps) {
    names.push_back(step.name);
    if (step.rename) names.push_back(step.new_name);
  }
  const std::vector<std::optional<FileIdentity>> found =
      // Which file each name holds is always looked up as it is now; the
      // size and time the journal recorded may be the ones the layer knows.
      run.files.IdentifyAsSeenIn(area.directory, names);
  std::vector<std::size_t> first_name(count);
  for (std::size_t i = 0, at = 0; i < count; ++i) {
    first_name[i] = at;
    at += area.steps[i].rename ? 2 : 1;
  }
  // Names that a later rename which is done gave its file.
  PlanNameTable<bool> given(count);
  for (std::size_t i = count; i-- > 0;) {
    const PlanStep& step = area.steps[i];
    if (!step.rename) {
      if (!found[first_name[i]]) states[i] = Step::kDone;
      continue;
    }
    const std::optional<FileIdentity>& source = found[first_name[i]];
    const std::optional<FileIdentity>& target = found[first_name[i] + 1];
    const bool reused = given.Find(step.name) != nullptr;
    const bool link_left = source && target && !reused &&
                           ((source->inode != 0 && source->inode == target->inode) ||
                            (source->size == target->size &&
                             SameBytes(run, InArea(area, step.name), InArea(area, step.new_name))));
    if (link_left) {
      // A rename by a new link stopped before the old name was removed; or
      // a copy of that made two files alike, when taking the target for a
      // dropped file a delete clears would lose the file. Where a dropped
      // file there happens to hold the same bytes, keeping it in the file's
      // place leaves the same store.
      CheckStepFile(run, step, *source, area, step.name, moved);
      states[i] = Step::kDoneLinkLeft;
      ++progress.renames_done;
      given.TryEmplace(step.new_name, true);
    } else if (target && (!source || reused)) {
      CheckStepFile(run, step, *target, area, step.new_name, moved);
      states[i] = Step::kDone;
      ++progress.renames_done;
      given.TryEmplace(step.new_name, true);
    } else if (source && !reused) {
      CheckStepFile(run, step, *source, area, step.name, moved);
      ++progress.renames_left;
    } else if (!step.identity_recorded) {
      RefuseLost(InArea(area, step.name), InArea(area, step.new_name));
    } else {
      RefuseChanged(run, InArea(area, step.name),
                    "neither it nor " + InArea(area, step.new_name) + " holds a file");
    }
  }
}

// Deletes `path` if it names a file; a failure names the file and the
// caller's place.
void DeleteIfPresent(RunState& run, const Text& path, const char* file = __builtin_FILE(),
                     unsigned line = __builtin_LINE()) {
  try {
    if (run.files.Exists(path)) run.files.Delete(path);
  } catch (const RunError& error) {
    if (error.code() != kFileNotFound) RaiseNaming(error, path, file, line);
  }
}

// Carries out the steps of one area that the disk lacks. A delete never
// touches a name that a done rename gave its file.
void FinishArea(RunState& run, const AreaPlan& area, const std::vector<Step>& states) {
  // Per name that a rename gives a file: the first and last such rename,
  // and whether one of them is done already. A name is kept from a delete
  // at step i once a rename done, or one carried out before i, gave it a
  // file.
  struct Given {
    std::size_t first = 0;
    std::size_t last = 0;
    bool done = false;
  };
  PlanNameTable<Given> given(area.steps.size());
  for (std::size_t i = 0; i < area.steps.size(); ++i) {
    if (!area.steps[i].rename) continue;
    Given* const at = given.TryEmplace(area.steps[i].new_name, Given{i, i, false}).first;
    at->last = i;
    if (states[i] != Step::kToDo) at->done = true;
  }
  for (std::size_t i = 0; i < area.steps.size(); ++i) {
    const PlanStep& step = area.steps[i];
    if (!step.rename) {
      if (states[i] != Step::kToDo) continue;
      const Given* const name = given.Find(step.name);
      const bool named = name != nullptr;
      if (named && (name->done || name->first < i)) continue;
      // A delete that clears the name a later rename gives a file must
      // succeed; a dropped entry's file that cannot be deleted, and that no
      // rename needs the name of, is only left behind.
      const bool clears_target = named && name->last > i;
      const Text from = InArea(area, step.name);
      try {
        DeleteIfPresent(run, from);
      } catch (const RunError& error) {
        if (clears_target) throw;
        run.undeleted_files.push_back(
            JoinText({from, " (", std::string(ErrorMessage(error.code())), ")"}));
      }
      continue;
    }
    if (states[i] == Step::kDone) continue;
    const Text from = InArea(area, step.name);
    try {
      if (states[i] == Step::kDoneLinkLeft) {
        run.files.Delete(from);
      } else {
        run.files.Rename(from, InArea(area, step.new_name));
      }
    } catch (const RunError& error) {
      RaiseNaming(error, states[i] == Step::kDoneLinkLeft || error.code() != kFileAlreadyExists
                             ? from
                             : InArea(area, step.new_name));
    }
  }
}

bool IndexMatches(RunState& run, const CompletionPlan& plan, const Text& path) {
  run.files.Open(kJournalFileNumber, path, OpenMode::kInput);
  const auto [length, checksum] = FileChecksum(run, kJournalFileNumber);
  run.files.Close(kJournalFileNumber);
  return length == plan.new_index_length && checksum == plan.new_index_checksum;
}

// The new index is FILES.TMP, or FILES.DAT once the rename is done, with the
// length and checksum the journal recorded; 94 naming the file otherwise.
void CheckNewIndex(RunState& run, const CompletionPlan& plan) {
  const Text new_index = StorePath(plan.system_dir, kNewIndexName);
  const Text index = StorePath(plan.system_dir, kIndexName);
  if (run.files.Exists(new_index)) {
    if (!IndexMatches(run, plan, new_index))
      RefuseChanged(run, new_index, "its length or bytes are not the ones recorded");
  } else if (!run.files.Exists(index) || !IndexMatches(run, plan, index)) {
    RefuseChanged(run, index, "FILES.TMP is gone, and it is not the new index recorded");
  }
}

// Puts FILES.TMP in the place of FILES.DAT, the way the completion always
// has: the old index deleted, SystemDir made current on its drive, and the
// rename by drive-relative names. A FILES.DAT that already is the new index
// (CheckNewIndex has told) is left as it is. RENALL.BAT goes with the old
// index, in one sync of the directory before the rename.
void ReplaceIndex(RunState& run, const CompletionPlan& plan) {
  const Text& system_dir = plan.system_dir;
  const Text new_index = StorePath(system_dir, kNewIndexName);
  const Text index = StorePath(system_dir, kIndexName);
  run.files.BeginBatch();
  ScopeEnd removals([&run] { run.files.EndBatch(); });
  DeleteIfPresent(run, StorePath(system_dir, kMasterScriptName));
  const bool replacing = run.files.Exists(new_index);
  if (replacing) DeleteIfPresent(run, index);
  removals.Done();
  if (!replacing) return;
  try {
    run.files.ChangeDirectory(system_dir);
  } catch (const RunError& error) {
    RaiseNaming(error, system_dir);
  }
  const Text drive = system_dir.substr(0, 2);
  try {
    run.files.Rename(JoinText({drive, kNewIndexName}), JoinText({drive, kIndexName}));
  } catch (const RunError& error) {
    RaiseNaming(error, new_index);
  }
}

}  // namespace

PlanProgress AssessPlan(RunState& run, const CompletionPlan& plan) {
  CheckNewIndex(run, plan);
  return AssessSteps(run, plan);
}

PlanProgress AssessSteps(RunState& run, const CompletionPlan& plan) {
  PlanProgress progress;
  for (std::size_t area = 0; area < plan.areas.size(); ++area)
    AssessArea(run, plan.areas[area], progress.steps[area], progress);
  return progress;
}

void FinishCompletion(RunState& run, const CompletionPlan& plan, const PlanProgress& progress) {
  // Directory syncs of the steps are gathered and made once per directory,
  // also when a step fails.
  run.files.BeginBatch();
  ScopeEnd batch([&run] { run.files.EndBatch(); });
  for (std::size_t area = 0; area < plan.areas.size(); ++area) {
    FinishArea(run, plan.areas[area], progress.steps[area]);
    // The area script, never synced, may be back after a stop.
    DeleteIfPresent(run, StorePath(plan.areas[area].directory, kAreaScriptName));
    // A host program's renames are synced too: every data file is in place
    // on disk before the index that names them.
    run.files.SyncChanges(plan.areas[area].directory);
  }
  batch.Done();
  ReplaceIndex(run, plan);
  DeleteJournal(run);
}

}  // namespace dorozov
