/*
 * Sends one blocking POST through WinHTTP and turns the outcome into an HttpResponse or an
 * HttpFailure. The post method describes the call with its time limits and stop token, then
 * gathers the reply chunk by chunk under a size cap. An HTTP error status still counts as a
 * response; a failure means that the exchange itself broke or the body grew too large.
 */
#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "api/system_transport.hpp"
#include "platform/windows/winhttp_request.hpp"

namespace kestrune::api {
namespace {

// The same guards as on Linux: a peer that stops answering, answers for ever, or without end.
constexpr std::chrono::seconds connect_timeout{15};
constexpr std::chrono::seconds stall_timeout{30};
// Catches a peer that keeps trickling data: a few bytes every 10 seconds never reach the 30-second
// stall limit, but the call still ends after 60.
constexpr std::chrono::seconds total_timeout{60};
constexpr std::size_t max_body_bytes = 4 * 1024 * 1024;

// The call and the response are locals of post and the one member is only read there, so pool
// threads can share an instance.
class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(std::stop_token stop) : stop_(std::move(stop)) {}

  std::expected<HttpResponse, HttpFailure> post(const HttpRequest& request) override {
    platform::windows::WinHttpCall call{
        .method = "POST",
        .url = request.url,
        .headers = {},
        .body = request.body,
        .user_agent = {},
        .connect_timeout = connect_timeout,
        .stall_timeout = stall_timeout,
        .total_timeout = total_timeout,
        // As with libcurl on Linux, a POST is never carried to another address.
        .follow_redirects = false,
        .stop = stop_,
    };
    for (const auto& h : request.headers) call.headers.emplace_back(h.name, h.value);
    HttpResponse response;
    bool too_large = false;
    auto outcome = platform::windows::winhttp_exchange(call, nullptr, [&](std::span<const char> chunk) {
      // The body never exceeds the cap, so this subtraction cannot wrap. With 4,000,000 of the
      // 4,194,304 bytes held, a chunk of up to 194,304 still fits.
      if (chunk.size() > max_body_bytes - response.body.size()) {
        too_large = true;
        return false;
      }
      response.body.append(chunk.data(), chunk.size());
      return true;
    });
    // Tested before the outcome's own error, so the caller learns the real cause whatever the
    // exchange reports after a refused chunk.
    if (too_large) {
      return std::unexpected(
          HttpFailure{HttpFailure::Kind::Transport, fmt::format("response body larger than {} bytes", max_body_bytes)});
    }
    if (!outcome.error.empty()) return std::unexpected(HttpFailure{HttpFailure::Kind::Transport, outcome.error});
    response.status = outcome.head.status;
    response.content_type = outcome.head.content_type;
    return response;
  }

 private:
  // Copies of a stop token share one state, so a single stop request reaches the calls on every
  // thread.
  std::stop_token stop_;
};

}  // namespace

std::shared_ptr<HttpTransport> make_system_transport(std::stop_token stop) {
  return std::make_shared<WinHttpTransport>(std::move(stop));
}

}  // namespace kestrune::api
