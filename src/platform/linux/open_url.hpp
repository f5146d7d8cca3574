#pragma once

#include "platform/open_url.hpp"

namespace kestrune::platform::linux_desktop {

// The desktop's default handler for the address's scheme (GIO), only for http and https.
class GioUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override;
};

}  // namespace kestrune::platform::linux_desktop
