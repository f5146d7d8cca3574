#pragma once

#include <filesystem>
#include <optional>

namespace kestrune::storage {

// Where the per-user folders are; the platform layer fills it, tests point it at a temp folder.
struct StorageDirs {
  std::optional<std::filesystem::path> config_dir;   // e.g. $XDG_CONFIG_HOME/kestrune
  std::optional<std::filesystem::path> profile_dir;  // the user's home
  static StorageDirs from_environment();
};

}  // namespace kestrune::storage
