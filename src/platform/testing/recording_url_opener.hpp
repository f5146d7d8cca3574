#pragma once

#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace kestrune::platform {

// Records the addresses it was asked to open, with the same refusal as the real opener.
class RecordingUrlOpener final : public UrlOpener {
 public:
  std::expected<void, OpenUrlError> open(const std::string& url) override {
    if (!is_web_address(url)) return std::unexpected(OpenUrlError::NotWebAddress);
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

}  // namespace kestrune::platform
