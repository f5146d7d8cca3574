#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace kestrune::updater {

// What arrived of a response. `status` is 0 when no response arrived at all.
struct HttpOutcome {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // only when the server declared an exact length
  std::string error;                            // transport error text; empty when the transfer completed
  bool ok() const { return status != 0 && error.empty(); }
};

struct HttpRequest {
  std::string url;
  std::optional<std::chrono::milliseconds> timeout;  // none: no limit
};

// The updater's HTTP seam. Blocking: call it on the worker pool.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // `on_head` runs once when the final response's status is known (before its first body chunk,
  // or at the end for an empty body); `on_chunk` runs per body chunk. Either returns false to
  // abort the transfer, which then ends with a non-empty `error`.
  using HeadHandler = std::function<bool(int status, std::optional<std::uint64_t> content_length)>;
  using ChunkHandler = std::function<bool(std::span<const char> chunk)>;
  virtual HttpOutcome get(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) = 0;
};

// Limits that keep a dead peer from holding a transfer forever. Downloads have no overall
// time limit (a large file on a slow line may take long), but a connection that cannot be made,
// or a transfer that moves less than `min_speed` bytes a second for `stall_time`, is given up.
struct TransferLimits {
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds stall_time{30000};
  std::uint32_t min_speed = 1;  // bytes per second
};

// libcurl with the system's TLS and CA store; the same User-Agent on every request. A stop
// request on `stop` ends transfers in flight within about a second (shutdown).
std::expected<std::shared_ptr<HttpClient>, std::string> make_curl_http_client(std::string user_agent,
                                                                              TransferLimits limits = {},
                                                                              std::stop_token stop = {});

// The platform's client: libcurl on Linux, WinHTTP (the system's TLS and proxy settings) on Windows.
std::expected<std::shared_ptr<HttpClient>, std::string> make_system_http_client(std::string user_agent,
                                                                                TransferLimits limits = {},
                                                                                std::stop_token stop = {});

}  // namespace kestrune::updater
