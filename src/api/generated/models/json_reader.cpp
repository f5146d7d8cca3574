/*
 * Wraps the strict JSON parser and turns its error codes into messages for JsonError. The texts
 * carry a key name or a byte position but no values from the body.
 */
#include "api/generated/models/json_reader.hpp"

#include "json/strict_json.hpp"

namespace kestrune::api::models {

std::string_view json_type_name(const nlohmann::json& value) { return strict_json::type_name(value); }

std::expected<nlohmann::json, JsonError> parse_json(std::string_view text) {
  auto json = strict_json::parse(text);
  // Moves the tree out of the result, which avoids copying a large body.
  if (json) return std::move(*json);
  switch (json.error().error) {
    case strict_json::ParseError::DuplicateKey:
      return std::unexpected(JsonError{fmt::format("duplicate field `{}`", json.error().key)});
    case strict_json::ParseError::TooLarge:
      return std::unexpected(JsonError{"body too large"});
    case strict_json::ParseError::TooDeep:
      return std::unexpected(JsonError{"nested too deeply"});
    // These two share the generic message built after the switch.
    case strict_json::ParseError::ByteOrderMark:
    case strict_json::ParseError::Malformed:
      break;
  }
  // The parser's own text quotes the input; only the position is kept.
  if (json.error().byte != 0)
    return std::unexpected(JsonError{fmt::format("malformed JSON at byte {}", json.error().byte)});
  return std::unexpected(JsonError{"malformed JSON"});
}

}  // namespace kestrune::api::models
