#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::platform::windows {

// One HTTP(S) exchange through WinHTTP: the system's TLS, certificate store and proxy settings.
struct WinHttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds stall_timeout{30000};          // no byte for this long ends the exchange
  std::optional<std::chrono::milliseconds> total_timeout;  // none: no limit
  bool follow_redirects = true;
  std::stop_token stop;  // ends the exchange within about a second
};

struct WinHttpHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_type;
};

struct WinHttpOutcome {
  WinHttpHead head;
  bool head_received = false;
  std::string error;     // empty when the exchange completed
  bool aborted = false;  // a handler returned false
  bool cancelled = false;
};

// Blocking; safe from several threads at once. `on_head` runs once before the first body chunk,
// `on_chunk` per chunk; either returns false to abort.
WinHttpOutcome winhttp_exchange(const WinHttpCall& call, const std::function<bool(const WinHttpHead&)>& on_head,
                                const std::function<bool(std::span<const char>)>& on_chunk);

}  // namespace kestrune::platform::windows
