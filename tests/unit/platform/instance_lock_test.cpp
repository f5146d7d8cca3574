/*
 * Runs several guards over one temporary folder inside a single process, each standing for a start
 * of the program. The guard that wins holds a descriptor on which later starts can knock. A later
 * acquire fails but leaves a knock, which the winner collects with accept_activation, while
 * try_acquire fails silently. Destroying the winner frees the folder for the next guard.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/linux/instance_lock.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using kestrune::platform::linux_desktop::InstanceLock;

TEST(InstanceLock, TheSecondGuardKnocksOnTheFirstAndGivesUp) {
  kestrune::testing::TempDir temp;
  kestrune::testing::LogCapture log;
  InstanceLock first(temp.path());
  ASSERT_TRUE(first.acquire());
  ASSERT_GE(first.activation_fd(), 0);
  EXPECT_TRUE(log.has(spdlog::level::info, "Single instance mutex acquired"));
  struct stat info {};
  ASSERT_EQ(::stat((temp.path() / "activate.sock").c_str(), &info), 0);
  // Connecting to a Unix socket on Linux needs write permission, so this mode keeps other ordinary
  // users from knocking.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  InstanceLock second(temp.path());
  EXPECT_FALSE(second.acquire());
  EXPECT_TRUE(log.has(spdlog::level::info, "Another instance is already running, activating existing window..."));
  EXPECT_TRUE(first.accept_activation());
  // One knock, one activation.
  EXPECT_FALSE(first.accept_activation());
}

TEST(InstanceLock, ABrowserModeStartTakesOnlyAFreeGuardAndNeverKnocks) {
  kestrune::testing::TempDir temp;
  kestrune::testing::LogCapture log;
  InstanceLock first(temp.path());
  ASSERT_TRUE(first.try_acquire());
  ASSERT_GE(first.activation_fd(), 0);
  InstanceLock second(temp.path());
  EXPECT_FALSE(second.try_acquire());
  EXPECT_LT(second.activation_fd(), 0);
  EXPECT_FALSE(first.accept_activation());  // nobody knocked
  EXPECT_FALSE(log.has(spdlog::level::info, "Another instance is already running, activating existing window..."));
}

TEST(InstanceLock, TheGuardIsFreeAgainOnceItsOwnerIsGone) {
  kestrune::testing::TempDir temp;
  {
    InstanceLock first(temp.path());
    ASSERT_TRUE(first.acquire());
  }
  InstanceLock next(temp.path());
  EXPECT_TRUE(next.acquire());
  EXPECT_GE(next.activation_fd(), 0);
}

TEST(InstanceLock, AReplacingStartWaitsForTheInstanceItReplaces) {
  using namespace std::chrono_literals;
  kestrune::testing::TempDir temp;
  // Held in an optional so that the thread below can destroy the guard, as the end of its process
  // would.
  std::optional<InstanceLock> exiting(std::in_place, temp.path());
  ASSERT_TRUE(exiting->acquire());
  std::thread exit([&] {
    std::this_thread::sleep_for(150ms);
    exiting.reset();
  });
  // The 5 s patience leaves ample room for the 150 ms the old holder stays.
  InstanceLock replacing(temp.path(), 5s);
  EXPECT_TRUE(replacing.acquire());
  EXPECT_GE(replacing.activation_fd(), 0);
  // The thread uses exiting by reference, so it must end before that variable does.
  exit.join();

  // A holder that stays is still knocked on once the patience runs out.
  InstanceLock late(temp.path(), 100ms);
  EXPECT_FALSE(late.acquire());
  EXPECT_TRUE(replacing.accept_activation());
}

TEST(InstanceLock, AnUnusableFolderIsTreatedLikeARunningInstance) {
  kestrune::testing::TempDir temp;
  kestrune::testing::LogCapture log;
  // The missing subfolder gives the guard nowhere to put its files; acquire returns the same false
  // as for a running instance, and only the log tells them apart.
  InstanceLock guard(temp.path() / "missing");
  EXPECT_FALSE(guard.acquire());
  EXPECT_TRUE(log.has(spdlog::level::err, "Failed to create mutex: "));
}

}  // namespace
