/*
 * Each operation forwards to the std::filesystem overload that takes an error_code, so an
 * operating-system failure comes back as a value for the caller to test, not as an exception.
 */
#include "updater/file_ops.hpp"

namespace kestrune::updater {

namespace fs = std::filesystem;

std::error_code FileOps::create_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return ec;
}

std::error_code FileOps::rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::error_code FileOps::copy_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec;
}

std::error_code FileOps::remove(const fs::path& path) {
  std::error_code ec;
  // A path that is already missing is no error, so undo can name files that were never created.
  fs::remove(path, ec);
  return ec;
}

bool FileOps::exists(const fs::path& path) {
  std::error_code ec;
  // A status that cannot be read, for instance for lack of permission, gives false just like a
  // missing entry.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::error_code FileOps::link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  return ec;
}

std::error_code FileOps::set_permissions(const fs::path& path, fs::perms perms) {
  std::error_code ec;
  fs::permissions(path, perms, fs::perm_options::replace, ec);
  return ec;
}

}  // namespace kestrune::updater
