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
  const auto host_at = static_cast<std::size_t>(c.lpszHostName - wide.data());
  std::wstring_view host(c.lpszHostName, c.dwHostNameLength);
  // An IPv6 literal is named as it is written in a URL, brackets included, whatever the parser cut.
  if (wide.compare(host_at, 1, L"[") == 0) {
    const auto close = wide.find(L']', host_at);
    if (close == std::wstring::npos) return std::nullopt;
    host = std::wstring_view(wide).substr(host_at, close - host_at + 1);
  }
  parts.host = narrow(host);
  // The user part is present as soon as the address has an "@" before the host, even when empty.
  const std::wstring_view before_host(wide.data(), static_cast<std::size_t>(c.lpszHostName - wide.data()));
  parts.user = c.dwUserNameLength > 0 || before_host.find(L'@') != std::wstring_view::npos;
  parts.password = c.dwPasswordLength > 0;
  // Read from the text itself after the host: parsers differ in where they put a fragment.
  const std::wstring_view rest = std::wstring_view(wide).substr(host_at);
  parts.query = rest.find(L'?') != std::wstring_view::npos;
  parts.fragment = rest.find(L'#') != std::wstring_view::npos;
  return parts;
}

}  // namespace kestrune::url
