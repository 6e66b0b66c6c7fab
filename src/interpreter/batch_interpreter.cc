#include "interpreter/batch_interpreter.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "base/scope_end.h"
#include "files/dos_path.h"
#include "interpreter/batch_line.h"

namespace dorozov {
namespace {

constexpr char kCtrlZ = '\x1A';

// The lines of an open script, read one at a time so that memory does not
// grow with the script: lines end at CR LF, CR or LF, a last line without a
// line end still counts, and the script ends at its first Ctrl-Z.
class ScriptLines {
 public:
  explicit ScriptLines(FileServices& files) : files_(files) {}

  // The next line into `line`; false at the end of the script.
  bool Next(Text& line) {
    line.clear();
    while (!ended_) {
      const std::string_view chunk = files_.ReadAhead(kBatchScriptFileNumber);
      if (chunk.empty()) {
        ended_ = true;
        break;
      }
      if (after_cr_) {
        after_cr_ = false;
        if (chunk[0] == '\n') {
          Consume(1);
          continue;
        }
      }
      const auto stop_at = std::find_if(
          chunk.begin(), chunk.end(), [](char c) { return c == '\r' || c == '\n' || c == kCtrlZ; });
      const auto stop = static_cast<std::size_t>(stop_at - chunk.begin());
      line.append(chunk.substr(0, stop));
      if (stop == chunk.size()) {
        Consume(chunk.size());
        continue;
      }
      if (chunk[stop] == kCtrlZ) {
        ended_ = true;
        break;
      }
      std::size_t end = stop + 1;
      if (chunk[stop] == '\r') {
        // An LF in the same chunk is taken at once, so that a read failing
        // after the last line end is known to have lost nothing.
        if (end < chunk.size() && chunk[end] == '\n') {
          ++end;
        } else {
          after_cr_ = end == chunk.size();
        }
      }
      Consume(end);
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
  void Consume(std::size_t count) {
    files_.Consume(kBatchScriptFileNumber, count);
    consumed_ += count;
  }

  FileServices& files_;
  std::uint64_t consumed_ = 0;
  bool ended_ = false;
  // The last line ended with CR: an LF right after it belongs to that end.
  bool after_cr_ = false;
};

class BatchRun {
 public:
  BatchRun(FileServices& files, ShellServices& shell, Console& console)
      : files_(files), shell_(shell), console_(console) {}

  void Line(std::string_view text) {
    ParseBatchLine(text, line_);
    const BatchLine& line = line_;
    if (skipping_) {
      if (line.verb != BatchVerb::kDrive) {
        if (line.verb == BatchVerb::kRename) ++outcome_.unrenamed;
        return;
      }
      skipping_ = false;
    }
    if (echo_ && line.verb != BatchVerb::kEmpty) {
      Text echoed(1, shell_.CurrentDrive());
      echoed += '>';
      echoed += line.shown;
      Show(echoed);
    }
    Carry(line);
  }

  InterpreterOutcome outcome() const { return outcome_; }

  // The rest of the script cannot be read: its renames count as one that
  // did not run.
  void ScriptLost(int code) {
    Show(ErrorMessage(code));
    ++outcome_.unrenamed;
  }

 private:
  void Show(std::string_view text) { console_.WriteLine(text); }

  // The rest of the area must not run in whatever directory is current.
  void AreaLost(std::string_view message) {
    Show(message);
    ++outcome_.unrenamed;
    skipping_ = true;
  }

  void Carry(const BatchLine& line) {
    switch (line.verb) {
      case BatchVerb::kEmpty:
      case BatchVerb::kRemark:
        return;
      case BatchVerb::kEchoOff:
        echo_ = false;
        return;
      case BatchVerb::kEchoOn:
        echo_ = true;
        return;
      case BatchVerb::kEchoStatus:
        Show(echo_ ? "ECHO is on" : "ECHO is off");
        return;
      case BatchVerb::kEchoText:
        Show(line.text);
        return;
      case BatchVerb::kDrive:
        try {
          shell_.SetCurrentDrive(line.drive);
        } catch (const RunError&) {
          AreaLost("Invalid drive");
        }
        return;
      case BatchVerb::kChangeDirectory:
        ChangeDirectory(line.text);
        return;
      case BatchVerb::kDelete:
        Delete(line.arguments);
        return;
      case BatchVerb::kRename:
        Rename(line.arguments);
        return;
      case BatchVerb::kUnknown:
        Show("Bad command or file name");
        return;
    }
  }

  // Without a path (or with a drive alone) shows that drive's directory.
  void ChangeDirectory(std::string_view path) {
    const bool drive_only = path.size() == 2 && path[1] == ':';
    if (path.empty() || drive_only) {
      const char drive = drive_only ? path[0] : shell_.CurrentDrive();
      try {
        const Text directory = shell_.CurrentDirectory(drive);
        Show(Text(1, drive) + ":" + directory);
      } catch (const RunError&) {
        Show("Invalid drive");
      }
      return;
    }
    try {
      files_.ChangeDirectory(Text(path));
    } catch (const RunError&) {
      AreaLost("Invalid directory");
    }
  }

  // A pattern that matches nothing is expected and is not counted.
  void Delete(const std::vector<std::string_view>& arguments) {
    if (arguments.size() != 1) {
      Show("Invalid number of parameters");
      return;
    }
    const Text pattern(arguments[0]);
    std::vector<Text> names;
    try {
      names = shell_.FindFiles(pattern);
    } catch (const RunError& error) {
      if (error.code() == kPathNotFound) {
        Show("Path not found");
      } else if (error.code() == kDeviceUnavailable) {
        Show("Invalid drive");
      } else {
        Show("File not found");
      }
      return;
    }
    if (names.empty()) {
      Show("File not found");
      return;
    }
    const Text directory(DirectoryPart(pattern));
    for (const Text& name : names) {
      if (!unmoved_.empty() && unmoved_.count(SeenKey(directory + name)) != 0) {
        Show("Access denied");
        continue;
      }
      try {
        files_.Delete(directory + name);
      } catch (const RunError& error) {
        Show(error.code() == kFileNotFound ? "File not found" : "Access denied");
      }
    }
  }

  // The new name takes the directory of the old one.
  void Rename(const std::vector<std::string_view>& arguments) {
    if (arguments.size() != 2) {
      Show("Invalid number of parameters");
      ++outcome_.unrenamed;
      return;
    }
    if (!DirectoryPart(arguments[1]).empty()) {
      Show("Invalid parameter");
      ++outcome_.unrenamed;
      return;
    }
    const Text from(arguments[0]);
    Text to(DirectoryPart(from));
    to += arguments[1];
    try {
      files_.Rename(from, to);
    } catch (const RunError&) {
      Show("Duplicate file name or file not found");
      ++outcome_.unrenamed;
      // Kept whether or not a file is seen there now: another program may
      // be moving it between spellings of its name.
      try {
        unmoved_.insert(SeenKey(from));
      } catch (const RunError&) {
      }
    }
  }

  // What DOS sees of the file `path` names: the host directory that holds
  // it and its name in capitals, whichever spelling the host gives it.
  std::string SeenKey(const Text& path) {
    const std::string host = shell_.HostPath(path);
    const std::string_view name = std::string_view(path).substr(DirectoryPart(path).size());
    return host.substr(0, host.rfind('/') + 1) + AsciiUpperSjis(name);
  }

  FileServices& files_;
  ShellServices& shell_;
  Console& console_;
  bool echo_ = true;
  bool skipping_ = false;
  // Files that a failed REN line left under their old names, by SeenKey. A
  // later line may name them as the target of another rename and delete
  // them first; they hold data the script meant to keep, so no DEL line
  // removes them, in whatever spelling the host holds them by then.
  std::set<std::string> unmoved_;
  InterpreterOutcome outcome_;
  // The line being run, kept so that its storage serves every line.
  BatchLine line_;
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
  // Before the first line has run a read failure changes nothing: it is
  // raised. Later, the lines already run must be followed by the rest of
  // the program (the index goes with the files), so it ends the script
  // like a failing line.
  Text line;
  bool more = script.Next(line);
  files.BeginBatch();
  ScopeEnd batch_open([&files] { files.EndBatch(); });
  while (more) {
    // The script always runs to its end: a break request is dropped. Output
    // the console holds goes out while lines that show nothing run.
    console.Refresh();
    console.TakeBreakRequest();
    run.Line(line);
    try {
      more = script.Next(line);
    } catch (const RunError& error) {
      if (!script.AllRead()) run.ScriptLost(error.code());
      break;
    }
  }
  batch_open.Done();
  script_open.Done();
  return run.outcome();
}

}  // namespace dorozov
