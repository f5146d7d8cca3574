#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

// The one strict reader for JSON that comes from outside: the settings file, the update
// manifest, the service's answers and the view's messages. nlohmann alone accepts repeated
// keys (keeping the last), any nesting and any size; each of those is refused here.
namespace kestrune::strict_json {

enum class ParseError {
  TooLarge,       // more bytes than the limit
  ByteOrderMark,  // starts with a UTF-8 byte-order mark, where the caller refuses one
  Malformed,      // not JSON, or not valid UTF-8
  TooDeep,        // arrays and objects nested past the limit
  DuplicateKey,   // an object names a key twice
};

struct ParseFailure {
  ParseError error = ParseError::Malformed;
  std::string key;       // DuplicateKey: the first repeated key
  std::size_t byte = 0;  // Malformed: where the parser stopped (0 when unknown)
  std::string detail;    // Malformed: the parser's own text (it may quote the input)
};

struct Limits {
  std::size_t max_bytes = 4 * 1024 * 1024;
  // Containers may nest this deep; the outermost object or array is depth 1.
  int max_depth = 64;
  // RFC 8259 lets a reader skip a leading byte-order mark; a file we write never has one.
  bool reject_byte_order_mark = false;
};

std::expected<nlohmann::json, ParseFailure> parse(std::string_view text, const Limits& limits = {});

// The name of a value's JSON type, for error texts ("integer", "string", "map", ...).
std::string_view type_name(const nlohmann::json& value);

// An integer read at the declared width: floats, other types and values out of range give nothing.
template <typename Int>
requires std::is_integral_v<Int> &&
    (!std::is_same_v<Int, bool>)std::optional<Int> integer_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (!std::in_range<Int>(v)) return std::nullopt;
    return static_cast<Int>(v);
  }
  return std::nullopt;
}

}  // namespace kestrune::strict_json
