/*
 * Checks that a file and the folders above it can be changed only by root or one given user. The
 * path is resolved first, then each entry from the file up to the root is tested, and the first
 * failure is returned.
 */
#include "tunnel_helper/trust.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kestrune::tunnel_helper {
namespace {

std::expected<void, std::string> check_entry(const std::filesystem::path& path, uid_t owner, bool sticky_allowed) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  if (S_ISLNK(info.st_mode)) return std::unexpected(path.string() + ": is a symbolic link");
  if (info.st_uid != 0 && info.st_uid != owner) return std::unexpected(path.string() + ": owned by another user");
  const bool sticky_dir = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  // Group write counts as others unless the group is root's: mode 0775 with group 1000 fails, with
  // group 0 it passes.
  const bool others_write = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0);
  if (others_write && !(sticky_allowed && sticky_dir)) {
    return std::unexpected(path.string() + ": writable by other users");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_trusted_location(const std::filesystem::path& file, uid_t owner) {
  std::error_code ec;
  auto path = std::filesystem::canonical(file, ec);
  if (ec) return std::unexpected(file.string() + ": " + ec.message());
  // For /opt/a/core, the file and /opt/a are tested strictly, while /opt and / may be sticky. The
  // loop ends at the root, which is its own parent.
  if (auto checked = check_entry(path, owner, false); !checked) return checked;
  auto folder = path.parent_path();
  if (auto checked = check_entry(folder, owner, false); !checked) return checked;
  while (folder.has_parent_path() && folder.parent_path() != folder) {
    folder = folder.parent_path();
    if (auto checked = check_entry(folder, owner, true); !checked) return checked;
  }
  return {};
}

}  // namespace kestrune::tunnel_helper
