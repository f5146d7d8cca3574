#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "platform/linux/unique_fd.hpp"

namespace kestrune::platform {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  using Kind = FileReadError::Kind;
  // Non-blocking, so opening a FIFO without a writer returns at once; the type is then
  // checked on the open file, not on a name that could change in between.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int error = errno;
    const bool missing = error == ENOENT || error == ENOTDIR;  // nothing there, or a file where a folder belongs
    return std::unexpected(FileReadError{missing ? Kind::Missing : Kind::Unreadable, system_text(error)});
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(FileReadError{Kind::Unreadable, system_text(errno)});
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileReadError{Kind::NotRegular, kind_of(info.st_mode)});
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return std::unexpected(
        FileReadError{Kind::TooLarge, fmt::format("{} bytes, more than {}", info.st_size, max_bytes)});
  }
  std::string contents;
  // One byte past the size, to see a file that grew meanwhile.
  contents.resize(std::min(max_bytes, static_cast<std::size_t>(info.st_size)) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == contents.size()) {
      if (contents.size() > max_bytes) break;  // grew while being read
      contents.resize(std::min(max_bytes + 1, contents.size() * 2));
    }
    const auto n = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileReadError{Kind::Unreadable, system_text(errno)});
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) {
    return std::unexpected(FileReadError{Kind::TooLarge, fmt::format("more than {} bytes", max_bytes)});
  }
  contents.resize(filled);
  return contents;
}

}  // namespace kestrune::platform
