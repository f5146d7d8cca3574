#include "platform/url_opener.hpp"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide.hpp"

namespace kestrune::platform {

// The shell's handler for http(s) addresses: the user's default browser.
std::expected<void, OpenUrlError> SystemUrlOpener::open(const std::string& url) {
  if (!is_web_address(url)) return std::unexpected(OpenUrlError::NotWebAddress);
  const std::wstring wide = windows::widen(url);
  auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values above 32 mean the handler was started.
  if (result <= 32) return std::unexpected(OpenUrlError::LaunchFailed);
  return {};
}

}  // namespace kestrune::platform
