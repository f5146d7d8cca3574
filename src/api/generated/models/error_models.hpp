#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/generated/models/json_reader.hpp"

namespace kestrune::api::models {

// The service's problem-details error object; every key is optional.
struct ProblemDetails {
  static constexpr std::string_view model_name = "ProblemDetails";
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::optional<std::int32_t> status;
  std::optional<std::string> detail;
  std::optional<std::string> instance;
};

ReadResult read(const nlohmann::json& j, ProblemDetails& out);

// Alternatives of the typed error bodies, tried in declaration order.
struct Status401 {};  // matches only an empty JSON array
struct Status403 {};  // likewise
struct Status400 {
  ProblemDetails value;
};
struct Status500 {
  ProblemDetails value;
};
struct UnknownValue {
  nlohmann::json value;
};

using PublicErrorBody = std::variant<Status400, Status500, UnknownValue>;
using AuthorisedErrorBody = std::variant<Status401, Status403, Status400, Status500, UnknownValue>;

// The first alternative that accepts `body`; empty when the body is not JSON at all.
std::optional<PublicErrorBody> parse_public_error_body(std::string_view body);
std::optional<AuthorisedErrorBody> parse_authorised_error_body(std::string_view body);

// One named error body per endpoint.
template <typename Tag, typename Body>
struct EndpointError {
  Body value;
  static std::optional<EndpointError> parse(std::string_view body) {
    std::optional<Body> parsed;
    if constexpr (std::is_same_v<Body, AuthorisedErrorBody>) {
      parsed = parse_authorised_error_body(body);
    } else {
      parsed = parse_public_error_body(body);
    }
    if (!parsed) return std::nullopt;
    return EndpointError{std::move(*parsed)};
  }
};

}  // namespace kestrune::api::models
