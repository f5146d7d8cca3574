#include <windows.h>

#include <winhttp.h>

#include "platform/windows/wide.hpp"
#include "url/url_parts.hpp"

namespace kestrune::url {

std::optional<UrlParts> split_url(const std::string& text) {
  using platform::windows::narrow;
  using platform::windows::widen;
  const std::wstring wide = widen(text);
  if (wide.empty()) return std::nullopt;
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof(c);
  // A length of -1 asks for a pointer into the input instead of a copy.
  c.dwSchemeLength = c.dwHostNameLength = c.dwUserNameLength = c.dwPasswordLength = c.dwUrlPathLength =
      c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c)) return std::nullopt;
  UrlParts parts;
  parts.scheme = narrow(std::wstring_view(c.lpszScheme, c.dwSchemeLength));
  parts.host = narrow(std::wstring_view(c.lpszHostName, c.dwHostNameLength));
  // An IPv6 literal is named as the address is written in a URL, in brackets.
  if (parts.host.find(':') != std::string::npos && !parts.host.starts_with('[')) parts.host = "[" + parts.host + "]";
  // The user part is present as soon as the address has an "@" before the host, even when empty.
  const std::wstring_view before_host(wide.data(), static_cast<std::size_t>(c.lpszHostName - wide.data()));
  parts.user = c.dwUserNameLength > 0 || before_host.find(L'@') != std::wstring_view::npos;
  parts.password = c.dwPasswordLength > 0;
  const std::wstring_view extra(c.lpszExtraInfo, c.dwExtraInfoLength);
  parts.query = extra.starts_with(L'?');
  parts.fragment = extra.find(L'#') != std::wstring_view::npos;
  return parts;
}

}  // namespace kestrune::url
