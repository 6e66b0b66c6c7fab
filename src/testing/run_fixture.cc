/*
 * Backs keyboard and screen with two files in a private temporary directory, so a run inside the
 * test process needs no terminal. Output reads the screen file by its path while the console still
 * holds a descriptor to it. Both run classes build their interpreter and run last, since these are
 * constructed from the files and the console.
 */
#include "testing/run_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "testing/store_builder.h"

namespace dorozov::testing {

RunScreen::RunScreen(const std::string& input) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dorozov-run.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  io_dir_ = pattern;
  WriteFileBytes(io_dir_ + "/input", input);
  input_fd_ = open((io_dir_ + "/input").c_str(), O_RDONLY | O_CLOEXEC);
  output_fd_ = open((io_dir_ + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (input_fd_ < 0 || output_fd_ < 0) throw std::runtime_error("cannot open run i/o");
  console_ = std::make_unique<HostConsole>(input_fd_, output_fd_);
}

RunScreen::~RunScreen() {
  // The console goes first, while the descriptors it was given are still open.
  console_.reset();
  close(input_fd_);
  close(output_fd_);
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(io_dir_, ignored);
}

std::string RunScreen::Output() const { return ReadFileBytes(io_dir_ + "/output"); }

InProcessRun::InProcessRun(const std::string& directory, const std::string& input)
    : files_(HostFileSettings{.working_directory = directory}),
      screen_(input),
      interpreter_(files_, screen_.console()),
      run_(files_, screen_.console(), interpreter_, {}) {}

InMemoryRun::InMemoryRun(const std::string& input)
    : screen_(input),
      interpreter_(files_, files_, screen_.console()),
      run_(files_, screen_.console(), interpreter_, {}) {}

}  // namespace dorozov::testing
