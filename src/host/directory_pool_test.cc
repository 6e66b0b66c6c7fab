#include "host/directory_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/posix_env.h"
#include "testing/fault_env.h"
#include "testing/test_temp_dir.h"

namespace dorozov {
namespace {

// What the pool carries for a directory in the test: the directory it was
// opened for, set when the entry is new.
struct Tag {
  std::string directory;
};

// Gets, finds, erases and moves entries of more directories than the pool
// holds, in an order that goes back and forth between a few of them as a
// pass over a store does: every answer is the entry of the directory asked
// for, or a new one where the pool let its entry go, never another's.
TEST(DirectoryPoolTest, EveryAnswerIsTheEntryOfTheDirectoryAskedFor) {
  TestTempDir root;
  std::vector<std::string> directories;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "D" + std::to_string(10 + i);
    std::filesystem::create_directory(root / name);
    directories.push_back(root / name);
  }
  FaultEnv env(PosixEnv::Instance());
  std::uint64_t opened = 0;
  env.Observe([&opened](const EnvCallInfo& call) {
    if (call.call == EnvCall::kOpenDirectory) ++opened;
  });
  DirectoryPool<Tag> pool(env);
  DirectoryPool<Tag> other(env);
  // Which directories have an entry that was opened for them and may still
  // be held.
  std::map<std::string, bool> tagged;
  std::uint64_t look = 1;
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t range) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % range;
  };
  for (int step = 0; step < 4000; ++step) {
    if (step % 7 == 0) ++look;
    // Mostly four directories in turn, now and then any of the twenty.
    const std::string& directory =
        next(8) == 0 ? directories[next(20)] : directories[(step + next(2)) % 4];
    SCOPED_TRACE("step " + std::to_string(step) + " " + directory);
    switch (next(16)) {
      case 0: {
        pool.Erase(directory);
        tagged[directory] = false;
        EXPECT_EQ(pool.Find(directory), nullptr);
        break;
      }
      case 1: {
        // Held by another pool for a while, then given back.
        std::optional<DirectoryPool<Tag>::Held> taken = pool.Take(directory);
        EXPECT_EQ(pool.Find(directory), nullptr);
        if (taken) {
          EXPECT_EQ(taken->payload.directory, directory);
          other.Put(directory, std::move(*taken), look);
          taken = other.Take(directory);
          ASSERT_TRUE(taken.has_value());
          pool.Put(directory, std::move(*taken), look);
          ASSERT_NE(pool.Find(directory), nullptr);
          EXPECT_EQ(pool.Find(directory)->payload.directory, directory);
        }
        break;
      }
      case 2:
      case 3:
      case 4: {
        if (DirectoryPool<Tag>::Held* held = pool.Find(directory)) {
          EXPECT_EQ(held->payload.directory, directory);
        }
        break;
      }
      default: {
        const std::uint64_t opened_before = opened;
        int error = 0;
        DirectoryPool<Tag>::Held* held = pool.Get(directory, look, error);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(held->used, look);
        if (opened != opened_before) {
          // Opened anew: nothing of another directory's entry is in it.
          EXPECT_TRUE(held->payload.directory.empty());
          held->payload.directory = directory;
          tagged[directory] = true;
        } else {
          EXPECT_TRUE(tagged[directory]);
          EXPECT_EQ(held->payload.directory, directory);
        }
        break;
      }
    }
  }
}

}  // namespace
}  // namespace dorozov
