#pragma once

#include <filesystem>
#include <optional>

namespace kestrune::platform {

// The per-user base folders of the platform. A folder the platform cannot name is absent.
struct UserDirs {
  std::optional<std::filesystem::path> config_home;  // Linux: $XDG_CONFIG_HOME, else ~/.config; Windows: roaming
  std::optional<std::filesystem::path> data_home;    // Linux: $XDG_DATA_HOME, else ~/.local/share; Windows: local
  std::optional<std::filesystem::path> home;         // the user's profile folder
};

// Reads the current environment (and the user database for the home folder).
UserDirs user_dirs();

// The application's own folders: on Linux <config_home>/kestrune and <data_home>/kestrune, on
// Windows <roaming>\kestrune\kestrune\config and ...\data. Absent unless both base folders are known.
std::optional<std::filesystem::path> app_config_dir(const UserDirs& dirs);
std::optional<std::filesystem::path> app_data_dir(const UserDirs& dirs);

}  // namespace kestrune::platform
