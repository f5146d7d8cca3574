/*
 * Implements HttpClient on top of WinHTTP. Each get copies the client's user agent, limits and
 * stop token into a call description, runs the exchange, and gathers status, length and error in
 * one HttpOutcome, while body chunks go straight to the caller's handler.
 */
#include <memory>

#include "platform/windows/winhttp_request.hpp"
#include "updater/http_client.hpp"

namespace kestrune::updater {
namespace {

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(std::string user_agent, TransferLimits limits, std::stop_token stop)
      : user_agent_(std::move(user_agent)), limits_(limits), stop_(std::move(stop)) {}

  HttpOutcome get(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) override {
    platform::windows::WinHttpCall call{
        .url = request.url,
        .headers = {},
        .body = {},
        .user_agent = user_agent_,
        .connect_timeout = limits_.connect_timeout,
        .stall_timeout = limits_.stall_time,
        .total_timeout = request.timeout,
        .stop = stop_,
    };
    HttpOutcome outcome;
    auto result = platform::windows::winhttp_exchange(
        call,
        [&](const platform::windows::WinHttpHead& head) {
          // Stored before the handler is asked, so the status survives when the handler refuses
          // the response or the transfer breaks later. check_for_updates relies on this to tell an
          // HTTP answer from a network failure.
          outcome.status = head.status;
          outcome.content_length = head.content_length;
          return !on_head || on_head(head.status, head.content_length);
        },
        [&](std::span<const char> chunk) { return !on_chunk || on_chunk(chunk); });
    outcome.error = result.error;
    return outcome;
  }

 private:
  std::string user_agent_;
  TransferLimits limits_;
  std::stop_token stop_;
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> make_system_http_client(std::string user_agent,
                                                                                TransferLimits limits,
                                                                                std::stop_token stop) {
  return std::make_shared<WinHttpClient>(std::move(user_agent), limits, std::move(stop));
}

}  // namespace kestrune::updater
