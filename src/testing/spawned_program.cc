/*
 * Starts a program with fork and execve, feeds its standard input through a pipe and turns its
 * wait status into a ProgramEnd. The argument vectors and the pipes are made before the fork,
 * which leaves the child little to do before exec. The first successful waitpid stores the result
 * in end_, and Poll, Wait and Kill answer from it afterwards, because a child can be reaped only
 * once.
 */
#include "testing/spawned_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "testing/program_runner.h"

namespace dorozov::testing {

namespace {

ProgramEnd EndFromStatus(int status) {
  ProgramEnd end;
  end.exited = WIFEXITED(status);
  if (end.exited) end.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The child's side after fork: only async-signal-safe calls until exec.
[[noreturn]] void StartChild(const SpawnOptions& options, int input, int output, char** argv,
                             char** envp) {
  int null_device = open("/dev/null", O_RDWR);
  if (null_device < 0) _exit(126);
  // dup2 leaves close-on-exec off on the copies, so 0, 1 and 2 survive execve while the original
  // pipe descriptors are closed by it.
  dup2(input, 0);
  dup2(output >= 0 ? output : null_device, 1);
  dup2(null_device, 2);
  // Ignored signals and the signal mask are inherited through execve, so both are reset here.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.file_size_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

SpawnedProgram::SpawnedProgram(const SpawnOptions& options) {
  ProgramVectors vectors(options.program, options.arguments, options.environment);

  int input_pipe[2];
  int output_pipe[2] = {-1, -1};
  if (pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.output_pipe && pipe2(output_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  started_ = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) StartChild(options, input_pipe[0], output_pipe[1], vectors.argv(), vectors.envp());
  // The parent must give up the child's pipe ends: otherwise ReadOutputLine would never see the
  // end of output, and a write to an ended program would not fail with EPIPE.
  close(input_pipe[0]);
  if (output_pipe[1] >= 0) close(output_pipe[1]);
  input_ = input_pipe[1];
  output_ = output_pipe[0];
  if (!options.keep_input_open) WriteInputAndClose(options.input);
}

SpawnedProgram::~SpawnedProgram() {
  CloseIfOpen(input_);
  CloseIfOpen(output_);
  if (!end_) Kill(SIGKILL);
}

void SpawnedProgram::WriteInputAndClose(std::string_view bytes) {
  // A program that has ended no longer reads: the write may fail with EPIPE,
  // which the caller sees from the program's end, not from here.
  sighandler_t previous = signal(SIGPIPE, SIG_IGN);
  while (!bytes.empty() && input_ >= 0) {
    ssize_t written = write(input_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  signal(SIGPIPE, previous);
  CloseIfOpen(input_);
}

std::string SpawnedProgram::ReadOutputLine() {
  std::string line;
  char c = 0;
  while (output_ >= 0) {
    // Reading single bytes leaves everything after the newline in the pipe for the next call.
    ssize_t got = read(output_, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

void SpawnedProgram::CloseOutput() { CloseIfOpen(output_); }

std::optional<ProgramEnd> SpawnedProgram::Poll() {
  if (end_) return end_;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) end_ = EndFromStatus(status);
  return end_;
}

ProgramEnd SpawnedProgram::Kill(int signal, bool* already_ended) {
  // Poll reaps a program that has ended, and its pid may then be reused, so the signal is sent
  // only if Poll found no end. A program that ends between the two calls still holds its pid until
  // Wait.
  bool ended = Poll().has_value();
  if (already_ended != nullptr) *already_ended = ended;
  if (!ended) kill(pid_, signal);
  return Wait();
}

ProgramEnd SpawnedProgram::Wait() {
  if (end_) return *end_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  end_ = EndFromStatus(status);
  return *end_;
}

ProgramEnd SpawnedProgram::WaitOrKill(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Poll() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Kill sends nothing once Poll has recorded the end, so a program that finished in time keeps
  // its own result.
  return Kill(SIGKILL);
}

std::string Describe(const ProgramEnd& end) {
  if (end.exited) return "exit " + std::to_string(end.exit_code);
  return "signal " + std::to_string(end.signal);
}

}  // namespace dorozov::testing
