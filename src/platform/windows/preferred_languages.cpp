#include "platform/preferred_languages.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace kestrune::platform {

// The user's display languages as Windows orders them ("zh-TW", "en-US", ...).
std::vector<std::string> preferred_ui_languages() {
  ULONG count = 0, size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
  std::wstring buffer(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
  std::vector<std::string> names;
  // A list of NUL-terminated names closed by an empty one.
  for (std::size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
    const std::size_t end = buffer.find(L'\0', at);
    names.push_back(windows::narrow(std::wstring_view(buffer).substr(at, end - at)));
    at = end + 1;
  }
  return names;
}

}  // namespace kestrune::platform
