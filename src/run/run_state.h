#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "console/console.h"
#include "files/file_services.h"
#include "interpreter/command_interpreter.h"
#include "run/file_numbers.h"
#include "run/index_file.h"
#include "run/setting_table.h"

namespace dorozov {

inline constexpr int kAreaCount = 3;

// What the pass did with the entries (records 2 on) of one area.
struct EntryCounts {
  std::uint32_t kept = 0;        // written to the new index
  std::uint32_t dead = 0;        // dropped: status not live
  std::uint32_t missing = 0;     // dropped: live, but no data file found
  std::uint32_t renumbered = 0;  // kept under a number other than the old one
};

// Everything a run shares: the platform seams, the setting table, the two
// index files with their record buffers, the counters. One per run.
struct RunState {
  RunState(FileServices& file_services, Console& screen, CommandInterpreter& command_interpreter,
           std::vector<std::string> environment_strings)
      : files(file_services),
        console(screen),
        interpreter(command_interpreter),
        environment(std::move(environment_strings)),
        index(file_services, kIndexFileNumber),
        new_index(file_services, kNewIndexFileNumber) {}

  FileServices& files;
  Console& console;
  CommandInterpreter& interpreter;
  std::vector<std::string> environment;  // "NAME=value", in the process's order

  SettingTable settings;
  Text config_line;

  IndexFile index;
  IndexFile new_index;

  float record_count = 0;
  float new_number = 0;

  // Per area code 0, 1, 2; the last row counts entries of any other code.
  std::array<EntryCounts, kAreaCount + 1> entry_counts{};
  // Set while the journal of an unfinished completion is on disk: the run
  // stopped with work that the next run finishes.
  bool completion_pending = false;
  // Set when this run finished a completion that an earlier run left.
  bool resumed_completion = false;
  // Set with it when that completion was left with no journal of this
  // program, and its plan was rebuilt from the traces.
  bool resumed_without_journal = false;
  // What the finished completion did that an earlier run had not.
  std::uint32_t resumed_renames_done = 0;
  std::uint32_t resumed_renames_left = 0;
  std::uint32_t resumed_delete_lines = 0;
  // Dropped entries' data files that could not be deleted, each named with
  // its error: they are left as files no entry names.
  std::vector<Text> undeleted_files;
  // What would let a next run finish a completion this run could not, where
  // running again alone would not: said instead of "run dorozov again".
  std::string unfinished_advice;
  // Set when the run ended with the break key.
  bool break_end = false;
  // The error the run ended with, kept for the caller after the end.
  std::optional<RunError> fatal_error;
};

}  // namespace dorozov
