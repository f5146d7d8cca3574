#include "api/curl_transport.hpp"
#include "api/system_transport.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "curl/curl_library.hpp"

namespace kestrune::api {
namespace {

// State shared by post and append_body. The flag lets post tell an oversized body from other write
// errors, which end with the same curl code.
struct Received {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const std::size_t n = size * count;
  // The stored size never exceeds the limit, so this subtraction cannot wrap. With a limit of
  // 4194304 and 4194000 bytes held, a chunk of 304 still fits and one of 305 is refused.
  if (n > received->limit - received->body.size()) {
    received->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  received->body.append(data, n);
  return n;
}

// Called about once a second even while no byte moves, so a stop request is seen promptly.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Header names match without regard to case. The casts to unsigned char are needed because
// std::tolower is undefined for negative char values.
bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (h.name.size() == name.size() && std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

struct SlistDeleter {
  const curl::CurlLibrary* lib;
  void operator()(curl_slist* list) const { lib->slist_free_all(list); }
};
struct EasyDeleter {
  const curl::CurlLibrary* lib;
  void operator()(CURL* easy) const { lib->easy_cleanup(easy); }
};

}  // namespace

CurlTransport::CurlTransport(CurlLimits limits, std::stop_token stop) : limits_(limits), stop_(std::move(stop)) {}

std::expected<HttpResponse, HttpFailure> CurlTransport::post(const HttpRequest& request) {
  // Opened with its first use (a request here, on the worker pool, or an earlier URL check).
  const auto& loaded = curl::library();
  if (!loaded) return std::unexpected(HttpFailure{HttpFailure::Kind::Io, loaded.error()});
  const curl::CurlLibrary* lib = &*loaded;
  std::unique_ptr<CURL, EasyDeleter> easy(lib->easy_init(), EasyDeleter{lib});
  if (!easy) return std::unexpected(HttpFailure{HttpFailure::Kind::Io, "cannot create a transfer handle"});

  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{lib});
  auto add = [&](const std::string& line) { headers.reset(lib->slist_append(headers.release(), line.c_str())); };
  for (const auto& h : request.headers) add(h.name + ": " + h.value);
  // libcurl would otherwise add a form content type and an Expect header of its own.
  if (!has_header(request, "content-type")) add("Content-Type:");
  add("Expect:");

  Received received{{}, limits_.max_body_bytes, false};
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  lib->easy_setopt(h, CURLOPT_URL, request.url.c_str());
  lib->easy_setopt(h, CURLOPT_POST, 1L);
  lib->easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  lib->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  lib->easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  lib->easy_setopt(h, CURLOPT_WRITEDATA, &received);
  lib->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_stop);
  lib->easy_setopt(h, CURLOPT_XFERINFODATA, &stop_);
  lib->easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  lib->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits_.connect_timeout.count()));
  lib->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stall_timeout.count()));
  lib->easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits_.total_timeout.count()));
  lib->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  const CURLcode rc = lib->easy_perform(h);
  if (received.too_large) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::Transport,
                                       fmt::format("response body larger than {} bytes", limits_.max_body_bytes)});
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::Transport, "transfer cancelled: the program is closing"});
  }
  if (rc != CURLE_OK) {
    const auto kind = rc == CURLE_OUT_OF_MEMORY || rc == CURLE_WRITE_ERROR || rc == CURLE_READ_ERROR
                          ? HttpFailure::Kind::Io
                          : HttpFailure::Kind::Transport;
    return std::unexpected(HttpFailure{kind, error_text[0] != '\0' ? error_text : lib->easy_strerror(rc)});
  }

  HttpResponse response;
  long status = 0;
  lib->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  char* content_type = nullptr;
  if (lib->easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
    response.content_type = content_type;
  }
  response.body = std::move(received.body);
  return response;
}

}  // namespace kestrune::api

namespace kestrune::api {

std::shared_ptr<HttpTransport> make_system_transport(std::stop_token stop) {
  return std::make_shared<CurlTransport>(CurlLimits{}, std::move(stop));
}

}  // namespace kestrune::api
