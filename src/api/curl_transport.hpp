#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>

#include "api/http.hpp"

namespace kestrune::api {

// Guards against a peer that stops answering, answers for ever, or answers without end.
struct CurlLimits {
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds stall_timeout{30};        // abort when no byte arrives for this long
  std::chrono::seconds total_timeout{60};        // a server dripping bytes cannot hold a call longer
  std::size_t max_body_bytes = 4 * 1024 * 1024;  // counted after decompression
};

// libcurl with the system's TLS and CA store. Each request uses its own easy handle.
class CurlTransport final : public HttpTransport {
 public:
  // A stop request on `stop` ends transfers in flight within about a second (shutdown).
  explicit CurlTransport(CurlLimits limits = {}, std::stop_token stop = {});
  std::expected<HttpResponse, HttpFailure> post(const HttpRequest& request) override;

 private:
  CurlLimits limits_;
  std::stop_token stop_;
};

}  // namespace kestrune::api
