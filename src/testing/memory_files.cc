/*
 * Runs the host's file services over a MemoryEnv by giving each DOS drive a directory in it. The
 * roots must exist before the base class receives its settings, so MemorySettings creates them.
 * Set-up calls go straight to the env through EnvPath, while FileBytes finds its file through
 * HostPath.
 */
#include "testing/memory_files.h"

#include "base/sjis_codec.h"

namespace dorozov {

namespace {

HostFileSettings MemorySettings(const std::shared_ptr<MemoryEnv>& env, std::string_view drives) {
  HostFileSettings settings;
  // An empty root stands for a missing drive; the letters in `drives` get theirs below.
  for (char letter = 'A'; letter <= 'Z'; ++letter) settings.drive_roots[letter] = "";
  for (char letter : drives) {
    const std::string root = std::string("/") + letter;
    env->AddDirectory(root);
    settings.drive_roots[letter] = root;
  }
  settings.current_drive = drives.empty() ? 'C' : drives.front();
  settings.working_directory = std::string("/") + settings.current_drive;
  settings.host_env = env;
  return settings;
}

}  // namespace

MemoryFiles::MemoryFiles(std::shared_ptr<MemoryEnv> env, std::string_view drives)
    : HostFileServices(MemorySettings(env, drives)), env_(std::move(env)) {}

std::string MemoryFiles::EnvPath(const Text& path) {
  std::string env_path = "/";
  env_path += path.substr(0, 1);
  // Starts at 2 to pass over the colon: "C:\SUB" becomes "/C/SUB".
  for (std::size_t at = 2; at < path.size(); ++at) env_path += path[at] == '\\' ? '/' : path[at];
  return SjisToUtf8(env_path, nullptr);
}

void MemoryFiles::AddFile(const Text& path, std::string_view bytes, bool read_only) {
  env_->AddFile(EnvPath(path), bytes, read_only);
}

void MemoryFiles::AddDirectory(const Text& path) { env_->AddDirectory(EnvPath(path)); }

std::optional<std::string> MemoryFiles::FileBytes(const Text& path) {
  return env_->FileBytes(HostPath(path));
}

}  // namespace dorozov
