#include "interpreter/batch_interpreter.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "base/scope_end.h"
#include "base/word_load.h"
#include "files/dos_path.h"
#include "interpreter/batch_line.h"
#include "interpreter/batch_run.h"
#include "interpreter/script_areas.h"

namespace dorozov {
namespace {

constexpr char kCtrlZ = '\x1A';

// A script longer than this is carried out in order, as it is read.
constexpr std::size_t kMostHeldBytes = 4u << 20;

// The lines of an open script, read one at a time so that memory does not
// grow with the script: lines end at CR LF, CR or LF, a last line without a
// line end still counts, and the script ends at its first Ctrl-Z. The
// bytes of one look ahead are taken line by line and consumed together
// before the next look, which no other call on the file comes between.
class ScriptLines {
 public:
  explicit ScriptLines(FileServices& files) : files_(files) {}

  // The next line into `line`; false at the end of the script.
  bool Next(Text& line) {
    line.clear();
    while (!ended_) {
      if (ahead_.empty()) {
        Settle();
        ahead_ = files_.ReadAhead(kBatchScriptFileNumber);
        if (ahead_.empty()) {
          ended_ = true;
          break;
        }
      }
      if (after_cr_) {
        after_cr_ = false;
        if (ahead_[0] == '\n') {
          Take(1);
          continue;
        }
      }
      // No byte above Ctrl-Z ends a line's text.
      std::size_t stop = WordsNotBelow(ahead_, kCtrlZ + 1);
      while (stop < ahead_.size() && !EndsText(ahead_[stop])) ++stop;
      line.append(ahead_.data(), stop);
      if (stop == ahead_.size()) {
        Take(stop);
        continue;
      }
      if (ahead_[stop] == kCtrlZ) {
        ended_ = true;
        break;
      }
      std::size_t end = stop + 1;
      if (ahead_[stop] == '\r') {
        // An LF in the same look ahead is taken at once, so that a read
        // failing after the last line end is known to have lost nothing.
        if (end < ahead_.size() && ahead_[end] == '\n') {
          ++end;
        } else {
          after_cr_ = end == ahead_.size();
        }
      }
      Take(end);
      return true;
    }
    return !line.empty();
  }

  // Whether every byte of the file has been read, so that a failing read
  // can have lost no line.
  bool AllRead() {
    try {
      return files_.Length(kBatchScriptFileNumber) <= consumed_;
    } catch (const RunError&) {
      return false;
    }
  }

 private:
  static bool EndsText(char c) { return c == '\r' || c == '\n' || c == kCtrlZ; }
  void Take(std::size_t count) {
    ahead_.remove_prefix(count);
    taken_ += count;
    consumed_ += count;
  }
  // Consumes what has been taken of the last look ahead.
  void Settle() {
    if (taken_ == 0) return;
    files_.Consume(kBatchScriptFileNumber, taken_);
    taken_ = 0;
  }

  FileServices& files_;
  // What is left of the last look ahead, and how much of it has been taken.
  std::string_view ahead_;
  std::size_t taken_ = 0;
  std::uint64_t consumed_ = 0;
  bool ended_ = false;
  // The last line ended with CR: an LF right after it belongs to that end.
  bool after_cr_ = false;
};

// The script's DOS path: the first word of `command`, with ".BAT" added
// when its name has no extension; empty when no such script exists.
Text FindScript(FileServices& files, std::string_view command) {
  const std::size_t begin = command.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::string_view name = command.substr(begin, command.find_first_of(" \t", begin) - begin);
  Text path(name);
  if (!HasExtension(path)) path += ".BAT";
  try {
    return files.Exists(path) ? path : Text();
  } catch (const RunError& error) {
    // A name that cannot name a file is a bad command; a disk that fails
    // while the script is looked for is the failure of the run.
    if (error.code() == kBadFileName || error.code() == kDeviceUnavailable ||
        error.code() == kPathNotFound) {
      return {};
    }
    throw;
  }
}

}  // namespace

InterpreterOutcome RunBatch(FileServices& files, ShellServices& shell, Console& console,
                            const Text& command) {
  const Text path = FindScript(files, command);
  if (path.empty()) {
    console.WriteLine("Bad command or file name");
    return InterpreterOutcome{.unrenamed = 1};
  }
  files.Open(kBatchScriptFileNumber, path, OpenMode::kInput);
  ScopeEnd script_open([&files] { files.Close(kBatchScriptFileNumber); });
  BatchRun run(files, shell, console);
  ScriptLines script(files);
  // The lines are read before any runs, up to a size that keeps memory
  // small, so that a script read whole may have its areas carried out
  // apart. Before the first line has run a read failure changes nothing: it
  // is raised. Later, the lines already run must be followed by the rest of
  // the program (the index goes with the files), so it ends the script like
  // a failing line.
  Text line;
  bool more = script.Next(line);
  HeldScript lines;
  while (more && lines.bytes() < kMostHeldBytes) {
    lines.Add(line);
    more = script.Next(line);
  }
  std::optional<int> lost;
  std::optional<ScriptAreas> areas;
  if (!more) {
    areas = SplitIntoAreas(lines, std::string_view(path).substr(DirectoryPart(path).size()));
    if (areas) {
      std::vector<Text> directories;
      for (const ScriptArea& area : areas->areas) directories.push_back(area.directory);
      AreaRun apart = shell.ServicesForAreas(directories, lines.size() - areas->preamble_end);
      if (apart.order != AreaOrder::kInOrder) {
        // The run's own services are in the script's batch too, for what
        // they do meanwhile and for those that watch it.
        files.BeginBatch();
        ScopeEnd batch_open([&files] { files.EndBatch(); });
        const InterpreterOutcome outcome = RunAreasApart(*areas, apart, run, files, shell, console);
        batch_open.Done();
        script_open.Done();
        return outcome;
      }
    }
  }
  files.BeginBatch();
  ScopeEnd batch_open([&files] { files.EndBatch(); });
  // The script always runs to its end: a break request is dropped. Output
  // the console holds goes out while lines that show nothing run.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    console.BreakPoint();
    if (areas) {
      run.Line(areas->parsed[i]);
    } else {
      run.Line(lines[i]);
    }
  }
  while (more) {
    console.BreakPoint();
    run.Line(line);
    try {
      more = script.Next(line);
    } catch (const RunError& error) {
      if (!script.AllRead()) lost = error.code();
      break;
    }
  }
  if (lost) run.ScriptLost(*lost);
  batch_open.Done();
  script_open.Done();
  return run.outcome();
}

}  // namespace dorozov
