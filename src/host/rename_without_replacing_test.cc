/*
 * Runs the rename in a real temporary directory, through a layer that can refuse a method or fail
 * one chosen host call. A table of cases drives a single loop: each case makes its own files,
 * starts from the no-replace flag and lets the function fall back as far as the refusals push it.
 * The result, the method left behind and the contents of both names are then compared with the
 * table.
 */
#include "host/rename_without_replacing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "host/posix_env.h"
#include "testing/fault_env.h"
#include "testing/test_temp_dir.h"

namespace dorozov {
namespace {

// A.KPX renamed to B.KPX in a directory, on a file system that takes the
// methods the case allows, with one host call made to fail.
TEST(RenameWithoutReplacingTest, EachMethodRenamesNeverReplacesAndTakesBackWhatFails) {
  struct Case {
    const char* name;
    bool refuse_no_replace;
    bool refuse_links;
    bool target_exists;
    bool source_exists;
    // The call to fail, counted from the first of the rename (0: none).
    int fail_call;
    int result;
    RenameMethod method_after;
    bool source_left;
    // When true, B.KPX must read "source"; when false, it must be just as the case set it up,
    // present or absent.
    bool target_holds_source;
  };
  // Links are tried only after the no-replace flag is refused, so the cases that refuse links
  // refuse the flag as well.
  const Case cases[] = {
      {"no-replace flag", false, false, false, true, 0, 0, RenameMethod::kNoReplaceFlag, false,
       true},
      {"no-replace flag, target taken", false, false, true, true, 0, EEXIST,
       RenameMethod::kNoReplaceFlag, true, false},
      {"no-replace flag, source gone", false, false, false, false, 0, kSourceMoved,
       RenameMethod::kNoReplaceFlag, false, false},
      {"link and unlink", true, false, false, true, 0, 0, RenameMethod::kLink, false, true},
      {"link and unlink, target taken", true, false, true, true, 0, EEXIST, RenameMethod::kLink,
       true, false},
      {"link and unlink, source gone", true, false, false, false, 0, kSourceMoved,
       RenameMethod::kLink, false, false},
      // The old name cannot be removed: the new link is taken back.
      {"link and unlink, the removal fails", true, false, false, true, 3, EIO, RenameMethod::kLink,
       true, false},
      {"look and rename", true, true, false, true, 0, 0, RenameMethod::kLookThenRename, false,
       true},
      {"look and rename, target taken", true, true, true, true, 0, EEXIST,
       RenameMethod::kLookThenRename, true, false},
      {"look and rename, source gone", true, true, false, false, 0, kSourceMoved,
       RenameMethod::kLookThenRename, false, false},
      {"look and rename, the look fails", true, true, false, true, 3, EIO,
       RenameMethod::kLookThenRename, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempDir dir;
    if (c.source_exists) WriteHostFile(dir / "A.KPX", "source");
    if (c.target_exists) WriteHostFile(dir / "B.KPX", "target");
    FaultEnv env(PosixEnv::Instance());
    if (c.refuse_no_replace) env.RefuseNoReplace();
    if (c.refuse_links) env.RefuseLinks();
    Env::Dir handle = -1;
    ASSERT_EQ(env.OpenDirectory(dir.path(), handle, false), 0);
    // Opening the directory has already used calls, so the count starts from env.calls(). Refused
    // calls count too: in the cases that fail call 3, call 1 is the no-replace rename, call 2 the
    // link, and call 3 the removal or, with links refused, the look.
    if (c.fail_call != 0) env.FailCall(env.calls() + static_cast<std::uint64_t>(c.fail_call), EIO);
    RenameMethod method = RenameMethod::kNoReplaceFlag;
    EXPECT_EQ(RenameWithoutReplacing(env, method, handle, "A.KPX", handle, "B.KPX"), c.result);
    EXPECT_EQ(method, c.method_after);
    EXPECT_EQ(std::filesystem::exists(dir / "A.KPX"), c.source_left);
    if (c.target_holds_source) {
      EXPECT_EQ(ReadHostFile(dir / "B.KPX"), "source");
    } else {
      // This proves the undo after a failed removal: target_exists is false in that case, so the
      // new link B.KPX must be gone again.
      EXPECT_EQ(std::filesystem::exists(dir / "B.KPX"), c.target_exists);
      if (c.target_exists) {
        EXPECT_EQ(ReadHostFile(dir / "B.KPX"), "target");
      }
    }
    if (c.source_left) {
      EXPECT_EQ(ReadHostFile(dir / "A.KPX"), "source");
    }
    env.CloseDirectory(handle);
  }
}

}  // namespace
}  // namespace dorozov
