/*
 * Turns an endpoint description and the configuration into one HTTP exchange, independent of any
 * result model. send has build_request assemble the wire request and runs the blocking post on the
 * worker pool; classify_content_type then tells read_model how to treat the body of an answer that
 * is not an error.
 */
#include "api/generated/apis/pipeline.hpp"

#include "async/blocking.hpp"

namespace kestrune::api::apis {

HttpRequest build_request(const ApiConfiguration& configuration, const EndpointRequest& endpoint) {
  HttpRequest request;
  request.url = configuration.base_path + std::string(endpoint.path);
  request.headers = configuration.web_client.default_headers;
  if (configuration.user_agent) request.headers.push_back({"user-agent", *configuration.user_agent});
  if (endpoint.authorised && configuration.bearer_access_token) {
    request.headers.push_back({"authorization", fmt::format("Bearer {}", *configuration.bearer_access_token)});
  }
  if (endpoint.json_body) {
    request.headers.push_back({"content-type", "application/json"});
    request.body = *endpoint.json_body;
  } else {
    request.headers.push_back({"content-length", "0"});
  }
  return request;
}

asio::awaitable<std::expected<HttpResponse, HttpFailure>> send(const ApiConfiguration& configuration,
                                                               const EndpointRequest& endpoint) {
  auto transport = configuration.web_client.transport;
  if (!transport || !configuration.web_client.pool) {
    co_return std::unexpected(HttpFailure{HttpFailure::Kind::Transport, "no HTTP client configured"});
  }
  // Named locals: GCC 12 destroys closures that are temporaries of a co_await expression twice.
  auto request = std::make_shared<const HttpRequest>(build_request(configuration, endpoint));
  // Captured by value, so the worker shares ownership of transport and request and does not read
  // the configuration.
  auto transfer = [transport, request] { return transport->post(*request); };
  auto result = co_await async::run_blocking(configuration.web_client.pool, std::move(transfer));
  co_return result;
}

ContentType classify_content_type(const std::optional<std::string>& header) {
  std::string value = header.value_or("application/octet-stream");
  value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
  // Both "application/json; charset=utf-8" and "application/problem+json" count as Json. A missing
  // header became "application/octet-stream" above and ends as Unsupported.
  if (value.starts_with("application") && value.find("json") != std::string::npos) return {ContentKind::Json, value};
  if (value.starts_with("text/plain")) return {ContentKind::Text, value};
  return {ContentKind::Unsupported, value};
}

}  // namespace kestrune::api::apis
