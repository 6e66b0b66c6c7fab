/*
 * Gives store tests their common material: a small store to build, the bytes a run is expected to
 * write, and ways to steer a run from outside. The interpreter function returns an environment
 * setting that can go straight into a headless run, whose input is the one answer line.
 */
#include "testing/fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace dorozov::testing {

StoreSpec WorkedExampleStore() {
  StoreSpec store;
  store.system_dir = "B:\\SYS";
  store.area_dirs[0] = "B:\\AREA0";
  store.area_dirs[1] = "B:\\AREA1";
  store.area_dirs[2] = "C:\\AREA2";
  // Numbers are four characters and areas two, blank-padded on the left, the form NewRecord gives
  // field 1.
  store.entries = {
      {.entry_number = "   1", .status = "1", .area = " 0", .content = "one\r\n"},
      {.entry_number = "   3", .status = "0", .area = " 1", .content = "three\r\n"},
      {.entry_number = "   4", .status = "1", .area = " 0", .has_data = false},
      {.entry_number = "   6", .status = "1", .area = " 1", .content = "six\r\n"},
      {.entry_number = "   7", .status = "1", .area = " 0", .content = "seven\r\n"},
  };
  return store;
}

// A number "12" becomes "  12", and one longer than four characters keeps its first four. The
// length is 115 + 141 = 256 only if `source` has at least 115 bytes.
std::string NewRecord(const std::string& source, const std::string& number) {
  std::string record = source.substr(0, 115);
  std::string field =
      number.size() >= 4 ? number.substr(0, 4) : std::string(4 - number.size(), ' ') + number;
  record.replace(0, 4, field);
  record.append(141, '\0');
  return record;
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string RecordingInterpreter(const std::string& dir, const std::string& system_host_dir,
                                 const std::string& extra) {
  std::string path = dir + "/record-interpreter.sh";
  // The master script is copied before `extra` runs, so the copy shows it as the interpreter found
  // it even if `extra` changes or deletes it.
  WriteFileBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir + "/args.txt'\ncp '" +
                           system_host_dir + "/RENALL.BAT' '" + dir + "/master.copy'\n" + extra +
                           "\n");
  chmod(path.c_str(), 0755);
  return "COMSPEC=" + path;
}

HeldLock::HeldLock(const std::string& directory)
    : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY)) {
  // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test.
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error("cannot lock " + directory);
}

// There is no explicit unlock: a flock lock ends when the last descriptor of its open file is
// closed.
HeldLock::~HeldLock() { ::close(fd_); }

ProgramResult RunInStore(const std::string& dir, const std::string& answer,
                         std::vector<std::string> environment) {
  ProgramRun run;
  run.directory = dir;
  run.input = answer + "\n";
  run.environment = std::move(environment);
  return RunHeadless(run);
}

}  // namespace dorozov::testing
