#pragma once

#include <filesystem>
#include <optional>

namespace kestrune::platform {

// The per-user base folders of the platform. A folder the platform cannot name is absent.
struct UserDirs {
  std::optional<std::filesystem::path> config_home;  // Linux: $XDG_CONFIG_HOME, else ~/.config
  std::optional<std::filesystem::path> data_home;    // Linux: $XDG_DATA_HOME, else ~/.local/share
  std::optional<std::filesystem::path> home;         // the user's profile folder
};

// Reads the current environment (and the user database for the home folder).
UserDirs user_dirs();

}  // namespace kestrune::platform
