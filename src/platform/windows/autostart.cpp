#include "platform/windows/autostart.hpp"

#include <windows.h>

#include <system_error>

#include "platform/updater_platform.hpp"

namespace kestrune::platform::windows {
namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string system_message(LSTATUS status) { return std::system_category().message(static_cast<int>(status)); }

}  // namespace

std::unique_ptr<RunKeyAutostart> RunKeyAutostart::for_current_user() {
  auto self = make_self_executable()->path();
  if (!self) return nullptr;
  return std::make_unique<RunKeyAutostart>(*self);
}

std::optional<std::wstring> RunKeyAutostart::command_line(const std::filesystem::path& executable) {
  const std::wstring path = executable.wstring();
  // A quote cannot be escaped inside a quoted program name; Windows paths never hold one.
  if (path.empty() || path.find(L'"') != std::wstring::npos) return std::nullopt;
  return L"\"" + path + L"\" --hidden";
}

std::expected<void, std::string> RunKeyAutostart::enable() {
  auto line = command_line(executable_);
  if (!line) return std::unexpected("the program's path cannot be started from the Run key");
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(system_message(status));
  const auto bytes = static_cast<DWORD>((line->size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key, value_name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line->c_str()), bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::unexpected(system_message(status));
  return {};
}

std::expected<void, std::string> RunKeyAutostart::disable() {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) return std::unexpected(system_message(status));
  status = RegDeleteValueW(key, value_name_.c_str());
  RegCloseKey(key);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return std::unexpected(system_message(status));
  return {};
}

}  // namespace kestrune::platform::windows
