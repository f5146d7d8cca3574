/*
 * Runs one blocking HTTP exchange: the URL is split, a request is opened on the shared session and
 * sent, then the head and the body chunks go to the caller's handlers as they arrive. The outcome
 * is filled in along the way, so an exchange that fails during the body still reports the head it
 * received. A stop request closes the request handle from another thread, which wakes the blocked
 * call; the handle is held in one place under a lock so that it is closed once.
 */
#include "platform/windows/winhttp_request.hpp"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/windows/wide.hpp"

namespace kestrune::platform::windows {
namespace {

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// One session per process: it keeps connections and the proxy lookup warm.
HINTERNET shared_session() {
  // A static local is initialised once even when several threads make their first request
  // together. The handle is not closed, so it stays valid for every later exchange.
  static HINTERNET session = [] {
    // The automatic type follows the system's proxy settings; older systems only know the default.
    HINTERNET s =
        WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (s == nullptr) {
      s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return s;
  }();
  return session;
}

// WinHTTP takes its timeouts as int and reads 0 as no timeout. The lower bound turns 0 or a
// negative duration into 1 ms instead of an endless wait, and the upper bound keeps the cast from
// overflowing.
int clamp_ms(std::chrono::milliseconds ms) {
  return static_cast<int>(std::clamp<std::int64_t>(ms.count(), 1, 0x7fffffff));
}

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  // This call has no buffer and is meant to fail: it only puts the needed size, in bytes, into
  // size. A header that is absent fails with another error and ends as nullopt.
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  // The size asked for includes the terminator: a value of "1234" needs 10 bytes, so 5 characters
  // are allocated.
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // After success the size no longer counts the terminator: 8 bytes for "1234", so the text
  // shrinks to 4 characters.
  text.resize(size / sizeof(wchar_t));
  return text;
}

// Closes the request from another thread when a stop is asked for: WinHTTP then ends the
// blocking call in progress with an error.
class Canceller {
 public:
  explicit Canceller(HINTERNET request) : request_(request) {}
  void cancel() {
    std::lock_guard lock(mutex_);
    // Null means the handle was closed or released before, so a late or repeated cancel does
    // nothing and does not mark a completed exchange as cancelled.
    if (request_ != nullptr) {
      // Flag and close happen under one lock, so the thread woken by the close finds the flag set
      // when it asks cancelled().
      cancelled_ = true;
      WinHttpCloseHandle(std::exchange(request_, nullptr));
    }
  }
  // The owner's close, unless a cancel closed it already.
  HINTERNET release() {
    std::lock_guard lock(mutex_);
    return std::exchange(request_, nullptr);
  }
  bool cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  std::mutex mutex_;
  HINTERNET request_;
  bool cancelled_ = false;
};

}  // namespace

WinHttpOutcome winhttp_exchange(const WinHttpCall& call, const std::function<bool(const WinHttpHead&)>& on_head,
                                const std::function<bool(std::span<const char>)>& on_chunk) {
  WinHttpOutcome outcome;
  // Returns a copy of the outcome as it stands, with the head and the flags set so far, so set
  // those before calling it.
  auto fail = [&](std::string text) {
    outcome.error = std::move(text);
    return outcome;
  };
  HINTERNET session = shared_session();
  if (session == nullptr) return fail("cannot open an HTTP session: " + last_error_text());

  std::wstring url = widen(call.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  wchar_t host[256] = {};
  // With a buffer of its own the host comes back null-terminated, as WinHttpConnect needs it. A
  // name that doesn't fit makes the split fail.
  parts.lpszHostName = host;
  parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
  // A length of -1 with a null pointer asks for a pointer into the URL text instead of a copy, so
  // url must stay alive and unchanged until path is built.
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return fail("malformed URL: " + call.url);
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail("unsupported protocol: " + call.url);
  }
  // The query is split off as extra info: "/a?b=1" arrives as "/a" and "?b=1" and is joined again
  // for the request line.
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Handle connection(WinHttpConnect(session, host, parts.nPort, 0));
  if (!connection) return fail("cannot connect: " + last_error_text());
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  const std::wstring method = widen(call.method);
  HINTERNET raw = WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (raw == nullptr) return fail("cannot create a request: " + last_error_text());
  // The order of these three locals matters. On return the owner goes first and closes the request
  // if no cancel did; then the stop callback is removed, waiting for one that is running on
  // another thread; only then does the canceller it refers to go. The connection was declared
  // earlier, so it outlives its request.
  Canceller canceller(raw);
  std::stop_callback on_stop(call.stop, [&canceller] { canceller.cancel(); });
  struct Owner {
    Canceller& c;
    ~Owner() {
      if (HINTERNET h = c.release()) WinHttpCloseHandle(h);
    }
  } owner{canceller};

  const int connect_ms = clamp_ms(call.connect_timeout);
  const int stall_ms = clamp_ms(call.stall_timeout);
  // The four limits are for resolving, connecting, sending and receiving, in that order.
  WinHttpSetTimeouts(raw, connect_ms, connect_ms, stall_ms, stall_ms);
  if (!call.follow_redirects) {
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(raw, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  }
  if (!call.user_agent.empty()) {
    // The session's agent is empty so that each caller names its own.
    std::wstring agent = L"User-Agent: " + widen(call.user_agent);
    WinHttpAddRequestHeaders(raw, agent.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
  }
  // With both flags a header replaces one of the same name or is added if there is none. A
  // repeated name keeps its last value, and a User-Agent given here wins over user_agent.
  for (const auto& [name, value] : call.headers) {
    std::wstring line = widen(name) + L": " + widen(value);
    WinHttpAddRequestHeaders(raw, line.c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  }

  const auto started = std::chrono::steady_clock::now();
  auto transport_error = [&](const char* what) {
    // Checked before the error code, because a handle closed by a cancel would otherwise be
    // reported as an ordinary transport failure.
    if (canceller.cancelled() || call.stop.stop_requested()) {
      outcome.cancelled = true;
      return fail("transfer cancelled: the program is closing");
    }
    DWORD code = GetLastError();
    // A timeout counts as the total limit only once that much time has passed; an earlier one came
    // from the connect or stall limit and is reported under the step that failed.
    if (code == ERROR_WINHTTP_TIMEOUT && call.total_timeout &&
        std::chrono::steady_clock::now() - started >= *call.total_timeout) {
      return fail("operation timed out");
    }
    return fail(std::string(what) + ": " + error_text(code));
  };

  if (call.total_timeout) {
    // The whole exchange may not outlast the total limit: no single wait is longer than what is left.
    const int total_ms = clamp_ms(*call.total_timeout);
    // Replaces the limits set above. With 30000 ms to connect and a total of 5000 ms, each wait is
    // cut to 5000 ms; the sum of many waits is checked in the read loop.
    WinHttpSetTimeouts(raw, std::min(connect_ms, total_ms), std::min(connect_ms, total_ms),
                       std::min(stall_ms, total_ms), std::min(stall_ms, total_ms));
  }
  void* body = call.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(call.body.data());
  const auto body_size = static_cast<DWORD>(call.body.size());
  // Both sizes are the same because the whole body is handed over with the request and nothing is
  // written afterwards.
  if (!WinHttpSendRequest(raw, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0)) {
    return transport_error("cannot send the request");
  }
  if (!WinHttpReceiveResponse(raw, nullptr)) return transport_error("no response");

  DWORD status = 0, size = sizeof(status);
  // The number flag makes WinHTTP parse the status into a DWORD; if the query fails, status stays
  // 0.
  WinHttpQueryHeaders(raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status,
                      &size, WINHTTP_NO_HEADER_INDEX);
  outcome.head.status = static_cast<int>(status);
  if (auto length = query_text(raw, WINHTTP_QUERY_CONTENT_LENGTH)) {
    // stoull throws on text that is no number or is too large. The length then stays unset and the
    // exchange goes on, since the end of the body is found by reading.
    try {
      outcome.head.content_length = std::stoull(narrow(*length));
    } catch (...) {
    }
  }
  if (auto type = query_text(raw, WINHTTP_QUERY_CONTENT_TYPE)) outcome.head.content_type = narrow(*type);
  outcome.head_received = true;
  if (on_head && !on_head(outcome.head)) {
    outcome.aborted = true;
    return fail("transfer aborted");
  }

  // The buffer is reused for each read, so a chunk is valid only during its on_chunk call.
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    // Catches a body that trickles in: each read may finish well within the stall limit while the
    // sum passes the total.
    if (call.total_timeout && std::chrono::steady_clock::now() - started >= *call.total_timeout) {
      return fail("operation timed out");
    }
    DWORD read = 0;
    if (!WinHttpReadData(raw, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
      return transport_error("receiving the body failed");
    }
    // A successful read of zero bytes marks the end of the body.
    if (read == 0) break;
    if (on_chunk && !on_chunk(std::span<const char>(buffer.data(), read))) {
      outcome.aborted = true;
      return fail("transfer aborted");
    }
  }
  return outcome;
}

}  // namespace kestrune::platform::windows
