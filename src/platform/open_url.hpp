#pragma once

#include <expected>
#include <string>

namespace kestrune::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens the address in the user's default browser; the error is the system's text.
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

}  // namespace kestrune::platform
