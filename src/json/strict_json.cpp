/*
 * Parses JSON through nlohmann while a callback watches its events for faults the library
 * tolerates. The size and byte-order mark are checked before parsing starts. The callback only
 * records its first fault; parse reads it afterwards and turns it, or an exception, into a
 * ParseFailure.
 */
#include "json/strict_json.hpp"

#include <set>
#include <vector>

namespace kestrune::strict_json {
namespace {

using nlohmann::json;

ParseFailure failure_of(ParseError error, std::string key = {}) { return {error, std::move(key), 0, {}}; }

// Watches the parser's events; the first fault stops it from keeping anything more.
class StrictEvents {
 public:
  explicit StrictEvents(int max_depth) : max_depth_(max_depth) {}

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    // Returning false discards a value but does not stop the parser, so later events still arrive
    // and must not replace the first fault.
    if (failure_) return false;
    switch (event) {
      case json::parse_event_t::object_start:
        // The outermost container arrives with depth 0: under a limit of 64, depth 63 is the 64th
        // level and passes, depth 64 is refused.
        if (depth >= max_depth_) return fail(failure_of(ParseError::TooDeep));
        keys_.emplace_back();
        break;
      case json::parse_event_t::array_start:
        if (depth >= max_depth_) return fail(failure_of(ParseError::TooDeep));
        break;
      case json::parse_event_t::object_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      case json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!keys_.empty() && !keys_.back().insert(key).second) {
          return fail(failure_of(ParseError::DuplicateKey, std::move(key)));
        }
        break;
      }
      default:
        break;
    }
    return true;
  }

  std::optional<ParseFailure>& failure() { return failure_; }

 private:
  bool fail(ParseFailure failure) {
    failure_ = std::move(failure);
    return false;
  }

  int max_depth_;
  std::vector<std::set<std::string>> keys_;
  std::optional<ParseFailure> failure_;
};

}  // namespace

std::expected<json, ParseFailure> parse(std::string_view text, const Limits& limits) {
  if (text.size() > limits.max_bytes) return std::unexpected(failure_of(ParseError::TooLarge));
  if (limits.reject_byte_order_mark && text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(failure_of(ParseError::ByteOrderMark));
  StrictEvents events(limits.max_depth);
  json doc;
  try {
    // The parser stores its callback by value; without std::ref the fault would be recorded in a
    // copy and lost here.
    doc = json::parse(text.begin(), text.end(), std::ref(events));
  } catch (const json::parse_error& e) {
    // Text that is not JSON at all says so, whatever the events saw before the fault.
    return std::unexpected(ParseFailure{ParseError::Malformed, {}, e.byte, e.what()});
  } catch (const json::exception& e) {
    // Reached for faults without a position, such as a number too large for a double (1e999).
    return std::unexpected(ParseFailure{ParseError::Malformed, {}, 0, e.what()});
  }
  // Must come before the discarded check: after a fault the root is discarded too, and the caller
  // would see Malformed instead of the real reason.
  if (events.failure()) return std::unexpected(std::move(*events.failure()));
  if (doc.is_discarded()) return std::unexpected(failure_of(ParseError::Malformed));
  return doc;
}

// Signed and unsigned numbers share one name because the parser picks between them by sign alone.
std::string_view type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "floating point";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace kestrune::strict_json
