#include "platform/updater_platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(LinuxSelfExecutable, ReplacesTheFileOfARunningProgramWhileItRuns) {
  kestrune::testing::TempDir dir;
  const auto exe = dir / "kestrune";
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::string program = exe.string();
  char arg[] = "30";
  char* argv[] = {program.data(), arg, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  write_script(dir / "new-build", "echo new");
  auto replacer = make_self_executable(exe);
  auto replaced = replacer->replace_with(dir / "new-build");
  ASSERT_TRUE(replaced.has_value()) << replaced.error();

  EXPECT_EQ(read(exe), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(fs::exists(dir / "new-build"));
  EXPECT_EQ(::kill(pid, 0), 0) << "the running program must go on";
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << "no staged file is left";
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(LinuxSelfExecutable, MissingNewFileLeavesTheExecutableAlone) {
  kestrune::testing::TempDir dir;
  write_script(dir / "kestrune", "echo old");
  auto replaced = make_self_executable(dir / "kestrune")->replace_with(dir / "absent");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "No such file or directory");
  EXPECT_EQ(read(dir / "kestrune"), "#!/bin/sh\necho old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LinuxSelfExecutable, PathOfThisProcessIsItsExecutable) {
  auto path = make_self_executable()->path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(path->filename(), "updater_unit_test");
}

TEST(LinuxProcessStarter, StartsTheProgramWithTheGivenArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::string seen;
  };
  for (const auto& c : {Case{{}, "0 \n"}, Case{{"--serve-ui", "a b"}, "2 --serve-ui|a b|\n"}}) {
    kestrune::testing::TempDir dir;
    const auto marker = dir / "marker";
    write_script(dir / "app", "{ printf '%s ' \"$#\"; for a in \"$@\"; do printf '%s|' \"$a\"; done; echo; } > '" +
                                  marker.string() + ".part' && mv '" + marker.string() + ".part' '" + marker.string() +
                                  "'");
    auto started = make_process_starter()->start_detached(dir / "app", c.arguments);
    ASSERT_TRUE(started.has_value()) << started.error();
    for (int i = 0; i < 500 && read(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read(marker), c.seen);
  }

  auto missing = make_process_starter()->start_detached(kestrune::testing::TempDir().path() / "absent", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(LinuxProcessStarter, TheNewProgramKeepsNoneOfThisOnesOpenFiles) {
  kestrune::testing::TempDir dir;
  const auto marker = dir / "marker";
  const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec, like a library's socket
  ASSERT_GE(inheritable, 0);
  write_script(dir / "app", "if [ -e /proc/$$/fd/" + std::to_string(inheritable) +
                                " ]; then echo open; else echo closed; fi > '" + marker.string() + ".part' && mv '" +
                                marker.string() + ".part' '" + marker.string() + "'");
  auto started = make_process_starter()->start_detached(dir / "app", {});
  ::close(inheritable);
  ASSERT_TRUE(started.has_value()) << started.error();
  for (int i = 0; i < 500 && read(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read(marker), "closed\n");
}

}  // namespace
}  // namespace kestrune::platform
