#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "api/generated/models/json_reader.hpp"

namespace kestrune::api {

// "401 Unauthorized"; "<unknown status code>" stands in for a phrase we do not know.
std::string status_text(int status);

struct TransportError {
  std::string message;
};
struct IoError {
  std::string message;
};
template <typename E>
struct ResponseContent {
  int status = 0;
  std::string content;
  std::optional<E> entity;
};

// The outcome of one failed endpoint call, generic over the endpoint's typed error body.
template <typename E>
struct ApiCallError {
  std::variant<TransportError, models::JsonError, IoError, ResponseContent<E>> value;

  // "error in {layer}: {detail}"; for logs only, never for deciding what the failure means.
  std::string to_string() const;
  const ResponseContent<E>* response() const { return std::get_if<ResponseContent<E>>(&value); }
  // The service itself refused the token: a 401 or 403 answer. A transport, parsing or I/O
  // failure never does, whatever its text says ("port 14010", "certificate has expired").
  bool refuses_token() const;
  // The service answered the renewal with a refusal (a 4xx other than a time-out or a
  // rate limit), so the stored sign-in is over.
  bool refuses_renewal() const;
};

std::string display_transport(std::string_view message);
std::string display_json(std::string_view message);
std::string display_io(std::string_view message);
std::string display_response(int status);

template <typename E>
std::string ApiCallError<E>::to_string() const {
  struct Visitor {
    std::string operator()(const TransportError& e) const { return display_transport(e.message); }
    std::string operator()(const models::JsonError& e) const { return display_json(e.message); }
    std::string operator()(const IoError& e) const { return display_io(e.message); }
    std::string operator()(const ResponseContent<E>& e) const { return display_response(e.status); }
  };
  return std::visit(Visitor{}, value);
}

// Expiry classification of an error's display text.
bool is_token_error(std::string_view text);

template <typename E>
bool ApiCallError<E>::refuses_token() const {
  const auto* answer = response();
  return answer != nullptr && (answer->status == 403 || is_token_error(display_response(answer->status)));
}

template <typename E>
bool ApiCallError<E>::refuses_renewal() const {
  const auto* answer = response();
  return answer != nullptr && answer->status >= 400 && answer->status < 500 && answer->status != 408 &&
         answer->status != 429;
}

}  // namespace kestrune::api
