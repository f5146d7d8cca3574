#include <curl/curl.h>

#include <algorithm>

#include "curl/curl_library.hpp"
#include "updater/http_client.hpp"

namespace kestrune::updater {
namespace {

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(const curl::CurlLibrary& lib, std::string user_agent, TransferLimits limits, std::stop_token stop)
      : lib_(lib), user_agent_(std::move(user_agent)), limits_(limits), stop_(std::move(stop)) {}

  HttpOutcome get(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) override {
    HttpOutcome outcome;
    const curl::CurlLibrary& lib = lib_;
    std::unique_ptr<CURL, decltype(lib.easy_cleanup)> easy(lib.easy_init(), lib.easy_cleanup);
    if (!easy) {
      outcome.error = "cannot create an HTTP transfer";
      return outcome;
    }
    Transfer transfer{&lib, easy.get(), &outcome, &on_head, &on_chunk};
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    lib.easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlHttpClient::on_write);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlHttpClient::check_stop);
    lib.easy_setopt(h, CURLOPT_XFERINFODATA, &stop_);
    if (request.timeout) lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
    // curl counts the stall window in whole seconds; never less than one.
    const auto stall_seconds = std::max<long>(1, static_cast<long>((limits_.stall_time.count() + 999) / 1000));
    lib.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits_.min_speed));
    lib.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds);

    CURLcode code = lib.easy_perform(h);
    if (code == CURLE_OK) {
      if (!transfer.head_sent && !transfer.send_head()) outcome.error = "transfer aborted";
      return outcome;
    }
    if (transfer.aborted) {
      outcome.error = "transfer aborted";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      outcome.error = "transfer cancelled: the program is closing";
    } else {
      outcome.error = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(lib.easy_strerror(code));
    }
    return outcome;
  }

 private:
  struct Transfer {
    const curl::CurlLibrary* lib;
    CURL* easy;
    HttpOutcome* outcome;
    const HeadHandler* on_head;
    const ChunkHandler* on_chunk;
    bool head_sent = false;
    bool aborted = false;

    bool send_head() {
      head_sent = true;
      long status = 0;
      lib->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t length = -1;
      lib->easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      outcome->status = static_cast<int>(status);
      if (length >= 0) outcome->content_length = static_cast<std::uint64_t>(length);
      return !*on_head || (*on_head)(outcome->status, outcome->content_length);
    }
  };

  // Called about once a second even while no byte moves, so a stop request is seen promptly.
  static int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
  }

  // curl passes an element size of 1, so the second number alone is the byte count.
  static std::size_t on_write(char* data, std::size_t, std::size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->head_sent && !t->send_head()) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (*t->on_chunk && !(*t->on_chunk)(std::span<const char>(data, size))) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return size;
  }

  const curl::CurlLibrary& lib_;
  std::string user_agent_;
  TransferLimits limits_;
  std::stop_token stop_;
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> make_curl_http_client(std::string user_agent,
                                                                              TransferLimits limits,
                                                                              std::stop_token stop) {
  const auto& lib = curl::library();
  if (!lib) return std::unexpected(lib.error());
  return std::make_shared<CurlHttpClient>(*lib, std::move(user_agent), limits, std::move(stop));
}

std::expected<std::shared_ptr<HttpClient>, std::string> make_system_http_client(std::string user_agent,
                                                                                TransferLimits limits,
                                                                                std::stop_token stop) {
  return make_curl_http_client(std::move(user_agent), limits, std::move(stop));
}

}  // namespace kestrune::updater
