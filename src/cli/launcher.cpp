/*
 * Starts the running program a second time as a background process and tells whether that process
 * has ended. The answer of `display_available` suits `start_arguments`, whose list suits
 * `launch_client`; the process id from there is what `still_running` takes.
 */
#include "cli/launcher.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace kestrune::cli {

std::vector<std::string> start_arguments(bool has_display) {
  if (has_display) return {"--hidden"};
  return {"--serve-ui"};
}

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::expected<int, std::string> launch_client(const std::vector<std::string>& arguments) {
  std::error_code error;
  // The link names the binary that is running now, whatever PATH or the typed command name says.
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // These pointers refer into the strings of `words`, which must not change or grow until the
  // spawn is done. The null pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Its output would otherwise land in the terminal that ran the command, long after it ended.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::unexpected(std::system_category().message(failed));
  return pid;
}

// WNOHANG makes this a poll: 0 means no change yet. An exit with 3 gives 3, and a death by SIGKILL
// (9) gives 128 + 9 = 137. The call that sees the end also reaps the process, so its status can be
// had only once.
std::expected<void, int> still_running(int pid) {
  int status = 0;
  auto ended = ::waitpid(pid, &status, WNOHANG);
  if (ended == 0) return {};
  if (ended < 0) return {};  // not ours to ask about; the socket tells
  return std::unexpected(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace kestrune::cli
