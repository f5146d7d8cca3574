#pragma once

#include <string>
#include <string_view>

namespace kestrune::platform::windows {

// UTF-8 <-> UTF-16 for the wide Win32 calls; invalid input is replaced, never rejected.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for an error code (GetLastError, HRESULT), without the trailing line break.
std::string error_text(unsigned long code);
std::string last_error_text();

}  // namespace kestrune::platform::windows
