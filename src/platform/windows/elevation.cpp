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

std::expected<void, ElevationError> WindowsElevation::restart_elevated() {
  auto self = make_self_executable()->path();
  if (!self) return std::unexpected(ElevationError::ExecutableUnknown);
  // A dismissed prompt reads as a refusal; start-up ends this process either way.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = self->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {};
  return std::unexpected(GetLastError() == ERROR_CANCELLED ? ElevationError::Refused : ElevationError::LaunchFailed);
}

}  // namespace kestrune::platform::windows
