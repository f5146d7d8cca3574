#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

namespace kestrune::api {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::optional<std::string> content_type;  // absent when the server sent none
  std::string body;
};

struct HttpFailure {
  enum class Kind { Transport, Io };
  Kind kind = Kind::Transport;
  std::string message;
};

// One blocking POST. Implementations run on the worker pool and must be safe to
// call from several pool threads at once.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual std::expected<HttpResponse, HttpFailure> post(const HttpRequest& request) = 0;
};

// The HTTP client object of the configuration: a transport, the pool its blocking
// calls run on, and the headers added to every request.
struct WebClient {
  std::shared_ptr<HttpTransport> transport;
  asio::any_io_executor pool;
  std::vector<HttpHeader> default_headers;
};

}  // namespace kestrune::api
