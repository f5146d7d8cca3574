/*
 * Raises the process's soft limit on open files to its hard limit and returns both values.
 */
#include "platform/open_files.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace kestrune::platform {

std::expected<OpenFileLimit, std::string> raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    // An unprivileged process may raise its soft limit only up to the hard one, so rlim_max stays
    // as read.
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(std::string(std::strerror(errno)));
    limit = raised;
  }
  return OpenFileLimit{static_cast<std::uint64_t>(limit.rlim_cur), static_cast<std::uint64_t>(limit.rlim_max)};
}

}  // namespace kestrune::platform
