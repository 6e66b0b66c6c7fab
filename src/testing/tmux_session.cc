/*
 * Runs a command in a private tmux server, so that a test can type into it, read its screen and
 * learn how it ended. Keys, captures and queries each run the tmux client through Tmux, on a
 * socket named for this session. A wrapping shell puts the command's exit status into the pane
 * title, and ExitStatus, IsDead and both waits rest on that title. The configuration must be
 * written before the first call, which starts the server; the destructor ends the server and
 * deletes the file.
 */
#include "testing/tmux_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace dorozov {

namespace {

constexpr const char* kTarget = "main";
constexpr std::string_view kExitTitle = "command-ended:";

// The process id separates test programs running side by side, the counter separates sessions
// within one of them, and the clock digits make a clash with a name left by an earlier process of
// the same id unlikely.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  return "dorozov-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string>& command)
    : TmuxSession(command, Options{}) {}

TmuxSession::TmuxSession(const std::vector<std::string>& command, const Options& options)
    : socket_(UniqueName()), config_path_("/tmp/" + socket_ + ".conf") {
  {
    // remain-on-exit keeps the pane even if the wrapping shell is killed.
    std::ofstream config(config_path_);
    // The stream closes at the end of this block, so the text is in the file before the server
    // reads it.
    config << "set -g remain-on-exit on\n"
              "set -g status off\n"
              "set -g default-terminal screen\n"
              "set -g history-limit 100\n"
              // The server itself runs in a UTF-8 locale (see Tmux); the
              // command gets the locale of Options::environment only.
              "set-environment -gu LC_ALL\n";
  }
  std::vector<std::string> arguments = {"new-session", "-d",
                                        "-s",          kTarget,
                                        "-x",          std::to_string(options.columns),
                                        "-y",          std::to_string(options.rows)};
  for (const std::string& variable : options.environment) {
    arguments.push_back("-e");
    arguments.push_back(variable);
  }
  // The command runs under a shell that reports its exit status in the
  // pane's title and then keeps the pane open, so the screen and the cursor
  // stay as the command left them. Because the title is set through the
  // same output stream, seeing it means tmux has processed all output that
  // came before. (tmux's own record of a dead pane's status proved
  // unreliable.) The trap lets the break key reach the command without
  // ending the shell.
  arguments.insert(arguments.end(),
                   {"sh", "-c",
                    "trap : INT QUIT; \"$@\"; status=$?; "
                    "printf '\\033]2;" +
                        std::string(kExitTitle) + "%d\\007' \"$status\"; exec sleep infinity",
                    "sh"});
  // A single string runs as a shell command line, so {"ls | wc"} sets up a pipe; longer commands
  // are passed on as a program and its arguments, with no further quoting. The "sh" that ends the
  // wrapper's own arguments is its $0, so "$@" begins with what is added here.
  if (command.size() == 1) arguments.insert(arguments.end(), {"sh", "-c"});
  arguments.insert(arguments.end(), command.begin(), command.end());
  int status = 0;
  Tmux(arguments, &status);
  // With -d, new-session returns once the session exists, so this status speaks for tmux and not
  // for the command.
  if (status != 0) throw std::runtime_error("tmux new-session failed");
}

TmuxSession::~TmuxSession() {
  Tmux({"kill-server"});
  unlink(config_path_.c_str());
}

std::string TmuxSession::Tmux(const std::vector<std::string>& arguments, int* status) const {
  std::vector<std::string> all = {"tmux", "-u", "-L", socket_, "-f", config_path_};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of `all`, which must not change or move until the spawn is done.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  // Standard input is /dev/null, so the client cannot take input meant for the test program.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  // tmux measures character widths with the C library, which needs a
  // UTF-8 locale to know double-width characters.
  std::vector<std::string> environment = {"LC_ALL=C.UTF-8"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // An inherited LC_ALL is left out, as with two entries of one name it would be unclear which
    // one counts.
    if (std::string_view(*variable).starts_with("LC_ALL=")) continue;
    environment.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawnp(&child, "tmux", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The read loop ends only when no write end of the pipe is open, so the parent's copy has to be
  // closed first.
  close(pipe_fds[1]);
  std::string output;
  if (spawned == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(pipe_fds[0]);
  int wait_status = 0;
  if (spawned == 0) {
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  // The status is -1 both when tmux could not be started and when a signal ended it.
  if (status != nullptr) {
    *status = spawned != 0 ? -1 : (WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1);
  }
  return output;
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments = {"send-keys", "-t", kTarget};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  Tmux(arguments);
}

void TmuxSession::SendText(std::string_view text) {
  // With -l the text is typed as it stands; without it, a text such as "Enter" would be taken as
  // the name of a key.
  Tmux({"send-keys", "-t", kTarget, "-l", std::string(text)});
}

std::vector<std::string> TmuxSession::Rows(bool with_attributes) const {
  std::vector<std::string> arguments = {"capture-pane", "-p", "-t", kTarget};
  if (with_attributes) arguments.push_back("-e");
  const std::string output = Tmux(arguments);
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string row = output.substr(start, end - start);
    // Plain rows lose their trailing spaces, so tests can compare them with short strings. A blank
    // row becomes an empty string but stays in the list, which keeps positions equal to screen
    // rows.
    if (!with_attributes) {
      const std::size_t last = row.find_last_not_of(' ');
      row.resize(last == std::string::npos ? 0 : last + 1);
    }
    rows.push_back(row);
    start = end + 1;
  }
  return rows;
}

std::string TmuxSession::Row(int row, bool with_attributes) const {
  const std::vector<std::string> rows = Rows(with_attributes);
  // Rows count from 1, as in Cursor, and a row outside the capture gives an empty string.
  if (row < 1 || static_cast<std::size_t>(row) > rows.size()) return {};
  return rows[static_cast<std::size_t>(row - 1)];
}

std::string TmuxSession::Screen() const {
  std::string screen;
  for (const std::string& row : Rows()) {
    if (!screen.empty()) screen += '\n';
    screen += row;
  }
  return screen;
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The end is checked before the screen is read. Once the title is seen, all output has been
    // processed, so the capture that follows is final; in the other order, text printed just
    // before the end could be missed.
    const bool dead = IsDead();
    if (Screen().find(text) != std::string::npos) return true;
    if (dead || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TmuxSession::WaitForExit(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The check comes before the deadline test, so even a zero timeout looks once.
    if (IsDead()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string TmuxSession::Format(std::string_view format) const {
  // The client ends its answer with a newline, which would spoil the terminal path that
  // WriteToTerminal opens.
  std::string value = Tmux({"display-message", "-p", "-t", kTarget, std::string(format)});
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

bool TmuxSession::IsDead() const { return ExitStatus().has_value(); }

std::optional<int> TmuxSession::ExitStatus() const {
  const std::string title = Format("#{pane_title}");
  // Until the shell sets the title there is no status, even if the screen looks finished.
  // "command-ended:3" gives 3.
  if (!title.starts_with(kExitTitle)) return std::nullopt;
  return std::stoi(title.substr(kExitTitle.size()));
}

void TmuxSession::Resize(int columns, int rows) {
  Tmux({"resize-window", "-t", kTarget, "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

void TmuxSession::WriteToTerminal(std::string_view bytes) const {
  const std::string tty = Format("#{pane_tty}");
  // Bytes written to the pane's terminal device reach tmux as output, as if a program in the pane
  // had printed them; the command does not receive them as input.
  std::ofstream terminal(tty, std::ios::binary);
  terminal << bytes;
}

std::pair<int, int> TmuxSession::Cursor() const {
  const std::string position = Format("#{cursor_y} #{cursor_x}");
  const std::size_t space = position.find(' ');
  // tmux counts from 0 and the result from 1, row first: "4 10" becomes {5, 11}.
  return {std::stoi(position.substr(0, space)) + 1, std::stoi(position.substr(space + 1)) + 1};
}

}  // namespace dorozov
