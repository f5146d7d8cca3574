#include "api/generated/models/json_reader.hpp"

#include <set>

namespace kestrune::api::models {

std::string_view json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "floating point";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::expected<nlohmann::json, JsonError> parse_json(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto check_keys = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    auto json = nlohmann::json::parse(text.begin(), text.end(), check_keys);
    if (duplicate) return std::unexpected(JsonError{fmt::format("duplicate field `{}`", *duplicate)});
    return json;
  } catch (const nlohmann::json::parse_error& e) {
    // The library's own text quotes the input; only the position is kept.
    return std::unexpected(JsonError{fmt::format("malformed JSON at byte {}", e.byte)});
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(JsonError{"malformed JSON"});
  }
}

}  // namespace kestrune::api::models
