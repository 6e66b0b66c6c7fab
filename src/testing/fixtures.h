#pragma once

#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/store_builder.h"

namespace dorozov::testing {

// Screen texts as a UTF-8 terminal or log shows them.
inline const std::string kBanner1 = "ＺＯＲＶＩ  高速ソートプログラム  Version 1.0";
inline const std::string kBanner2 = "                    (C) 2026 the dorozov team";
inline const std::string kReading = "ＣＯＮＦＩＧ．ＤＡＴを読み込みます";
inline const std::string kQuestion = "ソートを開始していいですか(Y/N):";
inline const std::string kHitAnyKey = "Hit any key to return to system";

// The six-record store of the renumbering example: areas B:\AREA0, B:\AREA1
// and C:\AREA2, system directory B:\SYS (drives B and C are the working
// directory).
StoreSpec WorkedExampleStore();

// A 256-byte record as the new index holds it: `number` right-justified in
// field 1, fields 2 to 17 of `source`, 141 zero bytes.
std::string NewRecord(const std::string& source, const std::string& number);

// Joins lines, each followed by CR LF.
std::string CrLfLines(const std::vector<std::string>& lines);

// Writes an executable host script into `dir` that records its arguments in
// args.txt and copies the master script of `system_host_dir` to master.copy,
// then runs `extra` (shell text); returns "COMSPEC=<path>".
std::string RecordingInterpreter(const std::string& dir, const std::string& system_host_dir,
                                 const std::string& extra = "");

// Holds an exclusive lock on a host directory, as a running program does;
// throws where it cannot be taken.
class HeldLock {
 public:
  explicit HeldLock(const std::string& directory);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// Runs dorozov headless in `dir` with `answer` and a line end as the input.
ProgramResult RunInStore(const std::string& dir, const std::string& answer,
                         std::vector<std::string> environment = {});

}  // namespace dorozov::testing
