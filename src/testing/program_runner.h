#pragma once

#include <string>
#include <vector>

namespace dorozov::testing {

// One headless run of a program: standard input from `input`, standard
// output and standard error captured.
struct ProgramRun {
  std::string program;                   // default: the built dorozov
  std::string directory;                 // working directory
  std::vector<std::string> arguments;    // after the program name
  std::vector<std::string> environment;  // "NAME=value", added to PATH, HOME and LANG=C.UTF-8
  std::string input;
  int timeout_seconds = 60;
};

struct ProgramResult {
  int exit_code = -1;  // -1 when the program was killed or did not start
  std::string output;
  std::string errors;
};

ProgramResult RunHeadless(const ProgramRun& run);

// Splits output into lines without their "\n".
std::vector<std::string> OutputLines(const std::string& output);

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace dorozov::testing
