/*
 * Replaces a file so that readers see either the old contents or the new ones. The text goes to a
 * temporary file beside the target, is flushed, and is then renamed over it; flushing the folder
 * last makes the rename itself durable. A separate probe tells whether a file can be opened for
 * appending.
 */
#include "platform/durable_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kestrune::platform {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> write_all(int fd, std::string_view contents) {
  // One write may take fewer bytes than offered, so the loop goes on with the rest; a call
  // interrupted by a signal is repeated.
  while (!contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  auto error = last_error();
  ::close(fd);
  // Some file systems cannot flush a folder; the rename itself has happened.
  if (rc != 0 && error.value() != EINVAL) return std::unexpected(error);
  return {};
}

}  // namespace

std::expected<void, std::error_code> replace_file_durably(const std::filesystem::path& path, std::string_view contents,
                                                          std::string_view temporary_infix) {
  // Being in the target's folder keeps the rename within one file system, where it is atomic.
  // mkostemp replaces the X's in this string.
  std::string temporary = path.string() + std::string(temporary_infix) + "XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());

  // The error is an argument, so errno has been read before close and unlink can change it.
  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };

  if (auto written = write_all(fd, contents); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(last_error());
  int rc = ::close(fd);
  // Marks the descriptor as closed, so that a failure from here on does not close it again.
  fd = -1;
  if (rc != 0) return fail(last_error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_error());
  // An error from this step means the new contents are already in place but may not survive a
  // crash.
  return sync_folder(folder_of(path));
}

bool opens_for_append(const std::filesystem::path& path) {
  // Without O_CREAT a missing file gives false and is not created. O_NONBLOCK keeps a pipe without
  // a reader from blocking the call.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace kestrune::platform
