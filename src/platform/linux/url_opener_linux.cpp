#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/url_opener.hpp"

namespace kestrune::platform {

std::expected<void, OpenUrlError> SystemUrlOpener::open(const std::string& url) {
  if (!is_web_address(url)) return std::unexpected(OpenUrlError::NotWebAddress);
  // Everything exec needs is built before forking.
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // Forked twice so the browser launcher is never our child to reap.
  const pid_t child = fork();
  if (child < 0) return std::unexpected(OpenUrlError::LaunchFailed);
  if (child == 0) {
    if (fork() == 0) {
      execvp(argv[0], argv);
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(OpenUrlError::LaunchFailed);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(OpenUrlError::LaunchFailed);
  return {};
}

}  // namespace kestrune::platform
