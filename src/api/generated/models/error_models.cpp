/*
 * Turns the body of a failed call into a typed error by trying shapes in turn. A body that parses
 * strictly is matched against the empty array (authorised calls only), then against
 * ProblemDetails, and otherwise kept as raw JSON. If strict parsing fails, parse_any gives the
 * text a second, more lenient try.
 */
#include "api/generated/models/error_models.hpp"

namespace kestrune::api::models {

ReadResult read(const nlohmann::json& j, ProblemDetails& out) {
  return ObjectReader(j, ProblemDetails::model_name)
      .optional("type", out.type)
      .optional("title", out.title)
      .optional("status", out.status)
      .optional("detail", out.detail)
      .optional("instance", out.instance)
      .result();
}

namespace {

bool is_empty_array(const nlohmann::json& j) { return j.is_array() && j.empty(); }

// The any-JSON alternative keeps even a body with repeated keys.
std::optional<nlohmann::json> parse_any(std::string_view body) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which becomes the
  // empty result.
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

}  // namespace

std::optional<PublicErrorBody> parse_public_error_body(std::string_view body) {
  auto json = parse_json(body);
  if (!json) return parse_any(body).transform([](auto j) { return PublicErrorBody{UnknownValue{std::move(j)}}; });
  ProblemDetails details;
  // An empty ReadResult means success, hence the negation. Since every key is optional, even {}
  // matches here, while {"status":"x"} fails on the type and falls through to UnknownValue.
  if (!read(*json, details)) return Status400{std::move(details)};
  return UnknownValue{std::move(*json)};
}

std::optional<AuthorisedErrorBody> parse_authorised_error_body(std::string_view body) {
  auto json = parse_json(body);
  if (!json) return parse_any(body).transform([](auto j) { return AuthorisedErrorBody{UnknownValue{std::move(j)}}; });
  // Must come before the object test: [] is not an object and would otherwise end up as
  // UnknownValue.
  if (is_empty_array(*json)) return Status401{};
  ProblemDetails details;
  if (!read(*json, details)) return Status400{std::move(details)};
  return UnknownValue{std::move(*json)};
}

}  // namespace kestrune::api::models
