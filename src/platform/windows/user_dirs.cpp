/*
 * Asks the Windows shell for the user's standard folders and builds the program's own config and
 * data folders from them. A folder the shell can't give stays empty, and the builders turn that
 * into nullopt instead of a made-up path.
 */
#include "platform/user_dirs.hpp"

#include <windows.h>

#include <shlobj.h>

#include <cstdlib>

namespace kestrune::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr && *path != L'\0') {
    result = std::filesystem::path(path);
  }
  // Runs on failure too: the caller must free the buffer whether or not the lookup succeeded, and
  // CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return result;
}

}  // namespace

UserDirs user_dirs() {
  return UserDirs{
      .config_home = known_folder(FOLDERID_RoamingAppData),
      .data_home = known_folder(FOLDERID_LocalAppData),
      .home = known_folder(FOLDERID_Profile),
  };
}

// The organisation and application names, both "kestrune", then the kind of folder.
std::optional<std::filesystem::path> app_config_dir(const UserDirs& dirs) {
  if (!dirs.config_home || !dirs.data_home) return std::nullopt;
  return *dirs.config_home / "kestrune" / "kestrune" / "config";
}

std::optional<std::filesystem::path> app_data_dir(const UserDirs& dirs) {
  if (!dirs.config_home || !dirs.data_home) return std::nullopt;
  return *dirs.config_home / "kestrune" / "kestrune" / "data";
}

}  // namespace kestrune::platform
