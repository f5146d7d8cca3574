#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrune::platform {

enum class OpenUrlError : std::uint8_t { NotWebAddress, LaunchFailed };

// A short English reason, for the log.
std::string_view describe(OpenUrlError error);

// True for an absolute http or https address without spaces or control characters.
bool is_web_address(std::string_view url);

// Opens an address in the user's default browser, never inside the application's web view.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Anything but an http(s) address is refused before anything is started.
  virtual std::expected<void, OpenUrlError> open(const std::string& url) = 0;
};

// The desktop's handler (`xdg-open`), started without a shell and not waited for.
class SystemUrlOpener final : public UrlOpener {
 public:
  std::expected<void, OpenUrlError> open(const std::string& url) override;
};

}  // namespace kestrune::platform
