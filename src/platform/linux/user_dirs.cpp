/*
 * Finds the per-user base folders from environment variables, with the user database as a second
 * source for home, and derives the application's folders from them. user_dirs() settles home first
 * because both fallback folders are built on it. Its result is then handed to app_config_dir() and
 * app_data_dir(), which consult nothing else.
 */
#include "platform/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kestrune::platform {
namespace {

// Only absolute values count; the base-directory rules say relative ones are invalid.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  // No usable HOME: ask the user database, as a login shell would.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, hence the fixed size. The strings in
  // `entry` point into this buffer, so it must outlive their use.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives return code 0 and a null `found`, so both are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  std::filesystem::path path(found->pw_dir);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

UserDirs user_dirs() {
  UserDirs dirs;
  dirs.home = home_folder();
  dirs.config_home = absolute_env("XDG_CONFIG_HOME");
  dirs.data_home = absolute_env("XDG_DATA_HOME");
  if (dirs.home) {
    // With HOME=/home/u, an unset or relative XDG_CONFIG_HOME gives /home/u/.config.
    if (!dirs.config_home) dirs.config_home = *dirs.home / ".config";
    if (!dirs.data_home) dirs.data_home = *dirs.home / ".local" / "share";
  }
  return dirs;
}

std::optional<std::filesystem::path> app_config_dir(const UserDirs& dirs) {
  if (!dirs.config_home || !dirs.data_home) return std::nullopt;
  return *dirs.config_home / "kestrune";
}

std::optional<std::filesystem::path> app_data_dir(const UserDirs& dirs) {
  if (!dirs.config_home || !dirs.data_home) return std::nullopt;
  return *dirs.data_home / "kestrune";
}

}  // namespace kestrune::platform
