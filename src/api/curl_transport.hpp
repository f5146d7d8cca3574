#pragma once

#include <chrono>

#include "api/http.hpp"

namespace kestrune::api {

// Guards against a peer that stops answering; the API itself sets no overall time-out.
struct CurlLimits {
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds stall_timeout{30};  // abort when no byte arrives for this long
};

// libcurl with the system's TLS and CA store. Each request uses its own easy handle.
class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlLimits limits = {});
  std::expected<HttpResponse, HttpFailure> post(const HttpRequest& request) override;

 private:
  CurlLimits limits_;
};

}  // namespace kestrune::api
