/*
 * Runs a program as a child process and returns its exit code and what it wrote. RunHeadless ties
 * the child's standard streams to files in a TempDir, waits for it to end and reads the files back
 * before the directory goes. Files, unlike pipes, let the child write much output without anyone
 * reading meanwhile.
 */
#include "testing/program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "testing/store_builder.h"

#ifndef DOROZOV_BINARY
#define DOROZOV_BINARY "dorozov"
#endif

namespace dorozov::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "dorozov-test.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so `pattern` must be a modifiable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are collected and dropped, since a destructor must not throw.
  std::error_code ignored;
  // Read-only files and directories left by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

ProgramVectors::ProgramVectors(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment)
    : argv_text_{program.empty() ? DOROZOV_BINARY : program}, env_text_{"LANG=C.UTF-8"} {
  argv_text_.insert(argv_text_.end(), arguments.begin(), arguments.end());
  if (const char* path = std::getenv("PATH")) env_text_.push_back(std::string("PATH=") + path);
  if (const char* home = std::getenv("HOME")) env_text_.push_back(std::string("HOME=") + home);
  env_text_.insert(env_text_.end(), environment.begin(), environment.end());
  // Pointers are taken only once both lists of strings are complete; adding a string later could
  // move the texts and leave them dangling.
  for (std::string& text : argv_text_) argv_.push_back(text.data());
  argv_.push_back(nullptr);
  for (std::string& text : env_text_) envp_.push_back(text.data());
  envp_.push_back(nullptr);
}

ProgramResult RunHeadless(const ProgramRun& run) {
  TempDir io;
  std::string input_path = io / "stdin";
  std::string output_path = io / "stdout";
  std::string errors_path = io / "stderr";
  WriteFileBytes(input_path, run.input);

  // Built before the fork, so the child need not allocate memory for them.
  ProgramVectors vectors(run.program, run.arguments, run.environment);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open(input_path.c_str(), O_RDONLY);
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 tells of a failed set-up and 127 below of a failed execve. _exit skips the exit handlers
    // and stream buffers copied from the parent.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(126);
    // The alarm outlasts execve, so a program that runs too long is ended by SIGALRM, unless it
    // handles or ignores it.
    alarm(static_cast<unsigned>(run.timeout_seconds));
    execve(vectors.program(), vectors.argv(), vectors.envp());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ProgramResult result;
  // -1 means that a signal ended the program, the alarm's included.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadFileBytes(output_path);
  result.errors = ReadFileBytes(errors_path);
  return result;
}

std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line: "a\nb" and "a\nb\n" both give two, while "a\n\nb" gives
  // three.
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(output.substr(start));
      break;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace dorozov::testing
