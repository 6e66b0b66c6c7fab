/*
 * Runs batch lines one at a time against the file and shell services. Each line passes the skip
 * state, then the echo, then a switch on its verb that picks the handler. Handlers turn a failed
 * drive change, directory change, search, deletion or rename into a shown message, so the next
 * line can still run. Two pieces of state link the lines: the skip flag set by a lost area, and
 * the keys of files whose rename failed, which Delete consults.
 */
#include "interpreter/batch_run.h"

#include "base/run_error.h"
#include "files/dos_path.h"

namespace dorozov {

void BatchRun::Line(std::string_view text) {
  // The parts of line_ view `text`, so they hold good only as long as the caller keeps that text.
  ParseBatchLine(text, line_);
  Line(line_);
}

void BatchRun::Line(const BatchLine& line) {
  // Skipped lines are neither echoed nor run, but each REN among them counts. A failed CD followed
  // by two REN lines gives 3: one from AreaLost and two here.
  if (skipping_) {
    if (line.verb != BatchVerb::kDrive) {
      if (line.verb == BatchVerb::kRename) ++outcome_.unrenamed;
      return;
    }
    // Cleared before the drive line runs, because that line may fail too and set it again.
    skipping_ = false;
  }
  // Echoing comes before the line takes effect. With B current, the line "C:" shows as "B>C:", and
  // "ECHO OFF" is itself still echoed.
  if (echo_ && line.verb != BatchVerb::kEmpty) {
    echoed_.assign(1, shell_.CurrentDrive());
    echoed_ += '>';
    echoed_ += line.shown;
    Show(echoed_);
  }
  Carry(line);
}

void BatchRun::ScriptLost(int code) {
  Show(ErrorMessage(code));
  ++outcome_.unrenamed;
}

void BatchRun::Show(std::string_view text) {
  if (held_ != nullptr) {
    *held_ += text;
    *held_ += '\n';
  } else {
    console_.WriteLine(text);
  }
}

void BatchRun::AreaLost(std::string_view message) {
  Show(message);
  ++outcome_.unrenamed;
  skipping_ = true;
}

void BatchRun::Carry(const BatchLine& line) {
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

void BatchRun::ChangeDirectory(std::string_view path) {
  // "B:" only asks for a directory, while "B:\" is longer and changes to one.
  const bool drive_only = path.size() == 2 && path[1] == ':';
  if (path.empty() || drive_only) {
    const char drive = drive_only ? path[0] : shell_.CurrentDrive();
    try {
      const Text directory = shell_.CurrentDirectory(drive);
      Show(Text(1, drive) + ":" + directory);
    } catch (const RunError&) {
      // Nothing was to be changed, so the area is not lost and the lines after this one still run.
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

void BatchRun::Delete(const BatchWords& arguments) {
  if (arguments.size() != 1) {
    Show("Invalid number of parameters");
    return;
  }
  const Text pattern(arguments[0]);
  std::vector<Text> names;
  try {
    // The names are collected before the first deletion, so deleting does not disturb the search.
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
  // Found names are joined to the directory of the pattern: "B:\SYS\*.KPX" with a match 7.KPX
  // deletes "B:\SYS\7.KPX".
  const Text directory(arguments.NameOnly(0) ? std::string_view() : DirectoryPart(pattern));
  for (const Text& name : names) {
    // The empty check spares a host path lookup for each file while no rename has failed. A kept
    // file does not stop the other matches from being deleted.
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

void BatchRun::Rename(const BatchWords& arguments) {
  if (arguments.size() != 2) {
    Show("Invalid number of parameters");
    ++outcome_.unrenamed;
    return;
  }
  if (!arguments.NameOnly(1)) {
    Show("Invalid parameter");
    ++outcome_.unrenamed;
    return;
  }
  const Text from(arguments[0]);
  // "REN B:\SYS\7.KPX 3.KPX" renames to "B:\SYS\3.KPX". This is why a new name with a directory of
  // its own was refused above.
  Text to(arguments.NameOnly(0) ? std::string_view() : DirectoryPart(from));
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

std::string BatchRun::SeenKey(const Text& path) {
  const std::string host = shell_.HostPath(path);
  const std::string_view name = std::string_view(path).substr(DirectoryPart(path).size());
  // A host path "/d/sys/7.kpx" gives the key "/d/sys/7.KPX". Without a slash, rfind returns npos,
  // adding 1 wraps to 0, and the key is the name alone.
  return host.substr(0, host.rfind('/') + 1) + AsciiUpperSjis(name);
}

}  // namespace dorozov
