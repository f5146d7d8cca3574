#include "platform/open_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrune::platform {

// Winsock sockets are not descriptors and have no per-process count; what Windows limits is the
// C runtime's table of open files (512 by default; 8192 at most in the current runtime, 2048 in
// the older one).
std::expected<OpenFileLimit, std::string> raise_open_file_limit() {
  for (int most : {8192, 2048}) {
    if (_setmaxstdio(most) != -1) {
      return OpenFileLimit{static_cast<std::uint64_t>(_getmaxstdio()), static_cast<std::uint64_t>(most)};
    }
  }
  return std::unexpected(std::string(std::strerror(errno)));
}

}  // namespace kestrune::platform
