#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "console/console.h"
#include "files/file_services.h"
#include "files/shell_services.h"
#include "interpreter/batch_line.h"
#include "interpreter/command_interpreter.h"

namespace dorozov {

// Carries out the lines of one batch script, one at a time, in order, the
// way the system's command interpreter does: a failing line is reported and
// the script goes on; a failing drive or CD line skips the rest of its area
// up to the next drive line. A file that a failed REN line left under its
// old name is not deleted by any later DEL line, so a rename that could not
// run never costs its data.
class BatchRun {
 public:
  // What the lines show goes to `console`, or with `held` to the end of
  // `held`, each line ended by '\n' (which no shown line holds), to be shown
  // later. `echo`: whether lines are echoed at first.
  BatchRun(FileServices& files, ShellServices& shell, Console& console, std::string* held = nullptr,
           bool echo = true)
      : files_(files), shell_(shell), console_(console), held_(held), echo_(echo) {}

  void Line(std::string_view text);
  // A line parsed already, whose parts view text that outlives the call.
  void Line(const BatchLine& line);

  InterpreterOutcome outcome() const { return outcome_; }
  bool echo() const { return echo_; }

  // The rest of the script cannot be read: its renames count as one that
  // did not run.
  void ScriptLost(int code);

 private:
  void Show(std::string_view text);
  // The rest of the area must not run in whatever directory is current.
  void AreaLost(std::string_view message);
  void Carry(const BatchLine& line);
  // Without a path (or with a drive alone) shows that drive's directory.
  void ChangeDirectory(std::string_view path);
  // A pattern that matches nothing is expected and is not counted.
  void Delete(const BatchWords& arguments);
  // The new name takes the directory of the old one.
  void Rename(const BatchWords& arguments);
  // What DOS sees of the file `path` names: the host directory that holds
  // it and its name in capitals, whichever spelling the host gives it.
  std::string SeenKey(const Text& path);

  FileServices& files_;
  ShellServices& shell_;
  Console& console_;
  std::string* held_;
  bool echo_;
  bool skipping_ = false;
  // Files that a failed REN line left under their old names, by SeenKey. A
  // later line may name them as the target of another rename and delete
  // them first; they hold data the script meant to keep, so no DEL line
  // removes them, in whatever spelling the host holds them by then.
  std::set<std::string> unmoved_;
  InterpreterOutcome outcome_;
  // The line being run.
  BatchLine line_;
  // The echoed line being made, kept so that its storage serves every line.
  Text echoed_;
};

}  // namespace dorozov
