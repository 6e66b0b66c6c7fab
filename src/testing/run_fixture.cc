#include "testing/run_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "testing/store_builder.h"

namespace dorozov::testing {

InProcessRun::InProcessRun(const std::string& directory, const std::string& input) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dorozov-run.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  io_dir_ = pattern;
  WriteFileBytes(io_dir_ + "/input", input);
  input_fd_ = open((io_dir_ + "/input").c_str(), O_RDONLY | O_CLOEXEC);
  output_fd_ = open((io_dir_ + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (input_fd_ < 0 || output_fd_ < 0) throw std::runtime_error("cannot open run i/o");
  HostFileSettings settings;
  settings.working_directory = directory;
  files_ = std::make_unique<HostFileServices>(settings);
  console_ = std::make_unique<HostConsole>(input_fd_, output_fd_);
  interpreter_ = std::make_unique<HostCommandInterpreter>(*files_, *console_);
  run_ = std::make_unique<RunState>(*files_, *console_, *interpreter_, std::vector<std::string>{});
}

InProcessRun::~InProcessRun() {
  run_.reset();
  interpreter_.reset();
  console_.reset();
  files_.reset();
  close(input_fd_);
  close(output_fd_);
  std::error_code ignored;
  std::filesystem::remove_all(io_dir_, ignored);
}

std::string InProcessRun::Output() const { return ReadFileBytes(io_dir_ + "/output"); }

}  // namespace dorozov::testing
