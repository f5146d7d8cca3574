#include "platform/open_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrune::platform {

// Winsock sockets are not descriptors and have no per-process count; what Windows limits is the
// C runtime's table of open files (512 by default, 8192 at most).
std::expected<OpenFileLimit, std::string> raise_open_file_limit() {
  constexpr int most = 8192;
  if (_setmaxstdio(most) == -1) return std::unexpected(std::string(std::strerror(errno)));
  return OpenFileLimit{static_cast<std::uint64_t>(_getmaxstdio()), static_cast<std::uint64_t>(most)};
}

}  // namespace kestrune::platform
