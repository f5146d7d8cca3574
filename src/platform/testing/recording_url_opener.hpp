#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace kestrune::platform {

// Records the web addresses it was asked to open, with the same refusal as the real opener;
// `error` makes every launch fail after it was recorded.
class RecordingUrlOpener final : public UrlOpener {
 public:
  std::expected<void, OpenUrlError> open(const std::string& url) override {
    if (!is_web_address(url)) return std::unexpected(OpenUrlError::NotWebAddress);
    opened.push_back(url);
    if (error) return std::unexpected(*error);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<OpenUrlError> error;
};

}  // namespace kestrune::platform
