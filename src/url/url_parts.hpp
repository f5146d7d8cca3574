#pragma once

#include <optional>
#include <string>

namespace kestrune::url {

// The parts of an absolute URL that the address checks look at, as the platform's URL parser
// reads them (libcurl on Linux, WinHTTP on Windows).
struct UrlParts {
  std::string scheme;
  std::string host;
  bool user = false;
  bool password = false;
  bool query = false;
  bool fragment = false;
};

// Absent when the text is not an absolute URL.
std::optional<UrlParts> split_url(const std::string& text);

}  // namespace kestrune::url
