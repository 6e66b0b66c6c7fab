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

// What execve is given for a test program: the program (the built dorozov
// when empty) and its arguments; LANG=C.UTF-8, PATH and HOME, then
// `environment`. Made before fork, as the child may only make
// async-signal-safe calls.
class ProgramVectors {
 public:
  ProgramVectors(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment);
  ProgramVectors(const ProgramVectors&) = delete;
  ProgramVectors& operator=(const ProgramVectors&) = delete;
  const char* program() const { return argv_text_[0].c_str(); }
  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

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
