/*
 * Reads this process's elevation from its token, and asks the shell to start the same executable
 * again with elevated rights.
 */
#include "platform/windows/elevation.hpp"

#include <windows.h>

#include <shellapi.h>

#include "platform/dynamic_library.hpp"
#include "platform/updater_platform.hpp"

namespace kestrune::platform::windows {

// A token that cannot be opened or queried counts as not elevated.
bool WindowsElevation::is_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) != 0;
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

// Success means only that the shell was asked; this process's arguments are not passed on.
std::expected<void, ElevationError> WindowsElevation::restart_elevated() {
  auto self = make_self_executable()->path();
  if (!self) return std::unexpected(ElevationError::ExecutableUnknown);
  // The shell's answer is not examined: the caller ends this process either way.
  ShellExecuteW(nullptr, L"runas", self->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return {};
}

}  // namespace kestrune::platform::windows
