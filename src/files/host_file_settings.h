#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/area_order.h"
#include "host/env.h"

namespace dorozov {

// Where the drives of a run lie: host directories by default, or a
// directory in an Env the caller gives a drive.
struct HostFileSettings {
  std::string working_directory;            // the host working directory
  std::map<char, std::string> drive_roots;  // 'A'..'Z' -> host directory
  char current_drive = 'C';
  // Whether file identities may rest on inode numbers where the file system
  // keeps them; off only for tests that lay stores out anew as a crash
  // model does, which gives every file a new inode.
  bool trust_inodes = true;
  // Whether directory listings may rest on the directories' change times
  // alone; nullopt: as the file system and kernel tell. Tests set false to
  // take the way a FAT volume or a network share is handled.
  std::optional<bool> exact_directory_times;
  // How a script's areas are carried out; nullopt: side by side where that
  // pays and is safe (host directories of file systems of the host's own
  // kind), else in order. Tests set one.
  std::optional<AreaOrder> area_order;

  // A drive that lies in an Env of its own (a disk image): the drive's root
  // is `root`, a whole path inside `env`, and the drive starts at its root.
  // A drive named here is not looked for in `drive_roots`.
  struct DriveEnv {
    std::shared_ptr<Env> env;
    std::string root = "/";
  };
  std::map<char, DriveEnv> drive_envs;
  // The Env of the host directories (the working directory and every drive
  // not in `drive_envs`); the POSIX Env of the process when null. Tests give
  // an Env in memory, or one that injects faults.
  std::shared_ptr<Env> host_env;

  // DOROZOV_DRIVE_<L> (the host directory that is the root of drive L) and
  // DOROZOV_DEFAULT_DRIVE from `environment` ("NAME=value" strings), and the
  // host working directory.
  static HostFileSettings FromEnvironment(const std::vector<std::string>& environment);
};

// The host path a DOROZOV_DRIVE_<L> value names: a relative value lies below
// `working_directory`.
std::string DriveSettingHostPath(const std::string& value, const std::string& working_directory);

}  // namespace dorozov
