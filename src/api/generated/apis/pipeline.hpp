#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <asio/awaitable.hpp>

#include "api/call_error.hpp"
#include "api/configuration.hpp"
#include "api/http.hpp"

namespace kestrune::api::apis {

// What one endpoint asks of the pipeline.
struct EndpointRequest {
  std::string_view path;
  std::optional<std::string> json_body;  // absent: empty body with "content-length: 0"
  bool authorised = false;               // sends the bearer token when one is set
};

// The request on the wire: URL, headers and body (pure).
HttpRequest build_request(const ApiConfiguration& configuration, const EndpointRequest& endpoint);

// Sends on the worker pool and resumes on the caller's executor.
asio::awaitable<std::expected<HttpResponse, HttpFailure>> send(const ApiConfiguration& configuration,
                                                               const EndpointRequest& endpoint);

enum class ContentKind { Json, Text, Unsupported };
struct ContentType {
  ContentKind kind;
  std::string value;  // as received, leading spaces removed
};
ContentType classify_content_type(const std::optional<std::string>& header);

template <typename E>
ApiCallError<E> from_failure(const HttpFailure& failure) {
  if (failure.kind == HttpFailure::Kind::Io) return {IoError{failure.message}};
  return {TransportError{failure.message}};
}

// The error of a 400–599 answer, if it is one.
template <typename E>
std::optional<ApiCallError<E>> error_status(const HttpResponse& response) {
  if (response.status < 400 || response.status > 599) return std::nullopt;
  return ApiCallError<E>{ResponseContent<E>{response.status, response.body, E::parse(response.body)}};
}

// Result of an endpoint without a result model.
template <typename E>
std::expected<void, ApiCallError<E>> read_empty(const HttpResponse& response) {
  if (auto error = error_status<E>(response)) return std::unexpected(std::move(*error));
  return {};
}

// Result of an endpoint with the result model `M`.
template <typename M, typename E>
std::expected<M, ApiCallError<E>> read_model(const HttpResponse& response) {
  if (auto error = error_status<E>(response)) return std::unexpected(std::move(*error));
  const auto content_type = classify_content_type(response.content_type);
  switch (content_type.kind) {
    case ContentKind::Json: {
      auto model = models::parse_model<M>(response.body);
      if (!model) return std::unexpected(ApiCallError<E>{std::move(model.error())});
      return std::move(*model);
    }
    case ContentKind::Text:
      return std::unexpected(ApiCallError<E>{models::JsonError{fmt::format(
          "Received `text/plain` content type response that cannot be converted to `models::{}`", M::model_name)}});
    case ContentKind::Unsupported:
      break;
  }
  return std::unexpected(ApiCallError<E>{
      models::JsonError{fmt::format("Received `{}` content type response that cannot be converted to `models::{}`",
                                    content_type.value, M::model_name)}});
}

template <typename M, typename E>
asio::awaitable<std::expected<M, ApiCallError<E>>> call_for_model(const ApiConfiguration& configuration,
                                                                  const EndpointRequest& endpoint) {
  auto response = co_await send(configuration, endpoint);
  if (!response) co_return std::unexpected(from_failure<E>(response.error()));
  co_return read_model<M, E>(*response);
}

template <typename E>
asio::awaitable<std::expected<void, ApiCallError<E>>> call_without_model(const ApiConfiguration& configuration,
                                                                         const EndpointRequest& endpoint) {
  auto response = co_await send(configuration, endpoint);
  if (!response) co_return std::unexpected(from_failure<E>(response.error()));
  co_return read_empty<E>(*response);
}

}  // namespace kestrune::api::apis
