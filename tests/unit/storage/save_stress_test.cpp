/*
 * The tests kill a helper process while it saves in a loop, then check that the file it was
 * writing can still be read. The helper reports its first finished save through a pipe, so a kill
 * never comes before there is a saved file. For the settings, three threads of the test process
 * save to the same file at the same time, and leftover temporary files show that some kills fell
 * inside a save. For the preferences, one file passes from one killed helper to the next and has
 * to keep its unknown keys.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/preferences.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"
#include "unit/storage/settings_file.hpp"

// Handed to the helper, which therefore builds its cipher configuration from the same variables as
// the test process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestrune::storage::CipherConfig;
using kestrune::storage::from_json;
using kestrune::storage::Storage;
using kestrune::storage::StorageDirs;
using kestrune::testing::document_of;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;

// Starts the save-loop helper with `args` and returns once it has saved at least once.
pid_t start_saver(std::vector<std::string> args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the helper, apart from the copy made on its stdout,
  // which does not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string program = KESTRUNE_SAVE_LOOP;
  // The array points into the program and args strings, so both must stay unchanged until the
  // spawn call returns. A null pointer ends the list.
  std::vector<char*> argv{program.data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char ready = 0;
  // Blocks until the helper writes its byte. The parent's write end is closed by now, so a helper
  // that exits before its first save gives end of file, a count of 0, instead of a hang.
  ssize_t n = rc == 0 ? ::read(fds[0], &ready, 1) : -1;
  ::close(fds[0]);
  if (rc != 0) return -1;
  if (n != 1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

std::size_t temporaries_in(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("config.data.tmp-")) ++n;
  }
  return n;
}

// True while `pid` holds a file named like the settings file open: after its first save the
// helper opens such a file only to write it, so this is the middle of a save.
bool writing_settings(pid_t pid) {
  // Files open and close while the listing runs, so a link that has vanished is skipped and a
  // failed listing ends the loop without throwing. The prefix also matches the temporary names
  // that start with config.data.tmp-.
  std::error_code error;
  for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code link_error;
    auto target = fs::read_symlink(it->path(), link_error);
    if (!link_error && target.filename().string().starts_with("config.data")) return true;
  }
  return false;
}

// Asks for more than readable text: the document must also parse as settings.
bool holds_valid_document(const fs::path& file) {
  auto text = document_of(file);
  return text && from_json(*text).has_value();
}

TEST(SettingsSave, FileStaysValidWhileSaversRaceAndAWriterIsKilledMidSave) {
  ScopedEnv env;
  env.set("KESTRUNE_SETTINGS_KEY", std::nullopt).set("KESTRUNE_SETTINGS_NONCE", std::nullopt);
  TempDir temp;
  const fs::path folder = temp / "config";
  auto store = Storage::load(StorageDirs{folder, std::nullopt}, CipherConfig::from_environment());
  const fs::path file = store->config_path();

  std::atomic<int> failed_saves{0};
  // Declared after the store and the counter, so the threads are joined before what they use is
  // destroyed.
  std::vector<std::jthread> threads;  // stopped and joined on every way out of the test
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t](std::stop_token stop) {
      for (int i = 0; !stop.stop_requested(); ++i) {
        // The length moves between 1 and 50000 bytes, for example 1, then 7920, then 15839, so
        // savers keep replacing the file with one of another size.
        store->set_refresh_token(
            std::string(static_cast<std::size_t>(1 + (i * 7919) % 50000), static_cast<char>('A' + t)));
        store->set_window_position({-i, t});
        store->set_proxy_mode({i % 2 == 0, i % 3 == 0, static_cast<std::uint16_t>(i)});
        if (!store->save()) ++failed_saves;
      }
    });
  }

  // Half the kills wait until the helper is seen writing; the others come at a random moment.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int invalid_after_kill = 0;
  const int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = start_saver({folder.string()});
    ASSERT_GT(pid, 0) << "the save-loop helper did not start";
    if (round % 2 == 0) {
      // Polls without sleeping because a write may be over very quickly. The deadline bounds the
      // wait; once it passes, the helper is killed anyway.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!writing_settings(pid) && std::chrono::steady_clock::now() < deadline) {
      }
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The helper leaves its loop only when a save or its ready byte fails, so a normal exit here
    // points to such a failure.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the helper stopped on its own in round " << round;
    // The three threads are still saving during this read, so the file has to be whole at whatever
    // moment it is opened.
    if (!holds_valid_document(file)) ++invalid_after_kill;
  }
  // Joined before the checks, so the failure count is final and nothing changes the folder while
  // it is listed.
  for (auto& t : threads) {
    t.request_stop();
    t.join();
  }

  EXPECT_EQ(invalid_after_kill, 0);
  EXPECT_EQ(failed_saves, 0);
  // Only a kill inside a save leaves a temporary file: proof that the kills hit their mark.
  EXPECT_GT(temporaries_in(folder), 0U);

  // The helpers wrote their own values to the same file, so the store saves once more before its
  // snapshot is compared with what is on disk.
  ASSERT_TRUE(store->save().has_value());
  auto reloaded = Storage::load(StorageDirs{folder, std::nullopt}, CipherConfig::from_environment());
  EXPECT_EQ(reloaded->snapshot(), store->snapshot());
}

TEST(PreferencesSave, AKillMidSaveLeavesAReadableFileWithItsUnknownKeys) {
  TempDir temp;
  const fs::path file = temp / "preferences.json";
  kestrune::testing::write_bytes(file, R"({"from_a_newer_version":{"kept":true},"notifications":false})");

  std::mt19937 random(777);
  std::uniform_int_distribution<int> delay_us(0, 5000);
  for (int round = 0; round < 20; ++round) {
    // The helper loads what the previous round's kill left behind. A load that fell back to
    // defaults would drop the unknown key, and the loss would show in this round.
    pid_t pid = start_saver({"--preferences", file.string()});
    ASSERT_GT(pid, 0) << "the save-loop helper did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    // With exceptions turned off, broken text gives a discarded value, which is not an object and
    // fails the next check.
    auto document = nlohmann::json::parse(kestrune::testing::read_bytes(file), nullptr, false);
    ASSERT_TRUE(document.is_object()) << "round " << round;
    EXPECT_EQ(document["from_a_newer_version"], nlohmann::json({{"kept", true}})) << "round " << round;
    // The first save is finished before the helper can be killed, so this key is present even in
    // the first round, although the starting file lacks it.
    EXPECT_TRUE(document["launch_at_login"].is_boolean()) << "round " << round;
  }
}

}  // namespace
