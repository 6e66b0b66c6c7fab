// The fatal report's code position names a raising place the same way from
// every checkout and build directory.
#include "base/run_error.h"

#include <gtest/gtest.h>

namespace dorozov {
namespace {

// However the compiler was given a source file's name, the position is the
// one of its path below the project's root; another file, or another line,
// gives another position.
TEST(RunErrorTest, CodePositionDependsOnTheProjectPathOnly) {
  const std::string relative = "src/completion/completion.cc";
  const std::string expected = RunError(kDiskFull, relative.c_str(), 31).CodePosition();
  const std::string names[] = {
      std::string(DOROZOV_SOURCE_DIR) + "/" + relative,
      "./" + relative,
      "/home/someone/src/dorozov-1.0.0/" + relative,
      "/tmp/build/../checkout/" + relative,
  };
  for (const std::string& name : names) {
    EXPECT_EQ(RunError(kDiskFull, name.c_str(), 31).CodePosition(), expected) << name;
    EXPECT_EQ(RunError(kDiskFull, "message", name.c_str(), 31).CodePosition(), expected) << name;
  }
  EXPECT_NE(RunError(kDiskFull, "src/completion/master_script.cc", 31).CodePosition(), expected);
  EXPECT_NE(RunError(kDiskFull, relative.c_str(), 32).CodePosition(), expected);
}

// A RunError raised here carries this file's project path, not the path the
// build gave the compiler.
TEST(RunErrorTest, DefaultPlaceIsTheProjectPath) {
  const unsigned line = __LINE__ + 1;
  const RunError raised(kDiskFull);
  EXPECT_EQ(raised.CodePosition(),
            RunError(kDiskFull, "src/base/run_error_test.cc", line).CodePosition());
}

}  // namespace
}  // namespace dorozov
