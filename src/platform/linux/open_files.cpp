#include "platform/open_files.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrune::platform {
namespace {

// Room for the program's own descriptors and a pass's sockets (one per 64 addresses), many
// times over.
constexpr std::uint64_t reserved_descriptors = 4096;

// The kernel grows a process's descriptor table by doubling, and once threads share it each
// growth waits until every processor has passed a quiescent point: a pass whose sockets took
// the table past its size would wait so, under load for tens of milliseconds. Growing it once
// here, at start-up, means one such wait and none later (the table never shrinks). Taking the
// lowest free descriptor from `count - 1` on clobbers none that is open.
void grow_descriptor_table(std::uint64_t count) {
  if (count == 0) return;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return;
  const int high = ::fcntl(null, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  if (high >= 0) ::close(high);
  ::close(null);
}

}  // namespace

std::expected<OpenFileLimit, std::string> raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(std::string(std::strerror(errno)));
    limit = raised;
  }
  grow_descriptor_table(std::min<std::uint64_t>(limit.rlim_cur, reserved_descriptors));
  return OpenFileLimit{static_cast<std::uint64_t>(limit.rlim_cur), static_cast<std::uint64_t>(limit.rlim_max)};
}

}  // namespace kestrune::platform
