/*
 * Converts the settings record to compact JSON and back, without shared state. Theme and
 * connection mode use one name table for both directions, so writer and reader agree on the
 * spelling. Reading first obtains a JSON object, then checks the fields one after another and
 * stops at the first bad one, so the caller gets a complete record or a reason. What absence means
 * differs by field: some are required, others keep their default. Unknown keys are ignored and are
 * not written back.
 */
#include "storage/storage_data.hpp"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "json/strict_json.hpp"

namespace kestrune::storage {
namespace {

using nlohmann::json;
using Reject = std::unexpected<std::string>;

// These names are part of the file format: respelling one makes existing files fail to load. A new
// enum value needs a row here, otherwise `to_string` falls back to "Dark" and that is what gets
// saved.
constexpr std::array<std::pair<Theme, std::string_view>, 2> theme_names{{
    {Theme::Dark, "Dark"},
    {Theme::Light, "Light"},
}};
constexpr std::array<std::pair<ConnectionMode, std::string_view>, 2> mode_names{{
    {ConnectionMode::Intelligent, "Intelligent"},
    {ConnectionMode::Global, "Global"},
}};

// The match is exact and case-sensitive: "Dark" is found, "dark" gives nullopt.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& names, std::string_view name) {
  for (const auto& [value, text] : names) {
    if (text == name) return value;
  }
  return std::nullopt;
}

std::string invalid(std::string_view key) { return "invalid value for `" + std::string(key) + "`"; }
std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

using strict_json::integer_of;

// The file nests two levels deep and never starts with a byte-order mark.
constexpr strict_json::Limits file_limits{.max_depth = 8, .reject_byte_order_mark = true};

// Parses `text`, rejecting any object that names a key twice (the default parser keeps the last).
std::expected<json, std::string> parse_strict(std::string_view text) {
  auto doc = strict_json::parse(text, file_limits);
  if (!doc) {
    switch (doc.error().error) {
      case strict_json::ParseError::ByteOrderMark:
        return Reject("byte-order mark");
      case strict_json::ParseError::DuplicateKey:
        return Reject("duplicate field");
      case strict_json::ParseError::TooLarge:
        return Reject("file too large");
      case strict_json::ParseError::TooDeep:
        return Reject("nested too deeply");
      case strict_json::ParseError::Malformed:
        return Reject("malformed JSON");
    }
  }
  // `[]` and `3` are valid JSON but have no fields to look up.
  if (!doc->is_object()) return Reject("expected an object");
  return std::move(*doc);
}

// Null means the key is absent; a key holding JSON null gives a pointer to that null value, and
// callers treat the two differently. The pointer refers into `object`, which must outlive it.
const json* find(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The outer layer carries a rejection, the inner one absence. A missing key or null gives an empty
// optional, `""` gives a present but empty string, and `5` is an error.
std::expected<std::optional<std::string>, std::string> read_optional_text(const json& doc, std::string_view key) {
  const json* v = find(doc, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) return Reject(invalid(key));
  return v->get<std::string>();
}

template <typename E, std::size_t N>
std::expected<E, std::string> read_enum(const json& v, std::string_view key,
                                        const std::array<std::pair<E, std::string_view>, N>& names) {
  if (!v.is_string()) return Reject(invalid(key));
  // Borrows the string inside the JSON value instead of copying it; the type check above is what
  // makes that access valid.
  auto value = lookup(names, v.get_ref<const std::string&>());
  if (!value) return Reject(invalid(key));
  return *value;
}

// No conversion takes place: `1` and `"true"` are rejected.
std::expected<bool, std::string> read_bool(const json& v, std::string_view key) {
  if (!v.is_boolean()) return Reject(invalid(key));
  return v.get<bool>();
}

// Once the object is present all three keys are required, and the defaults in `ProxyMode` do not
// fill gaps. Presence is checked before types, so `{"tun_enabled": 5}` reports `mixed_enabled` as
// missing rather than `tun_enabled` as invalid.
std::expected<ProxyMode, std::string> read_proxy_mode(const json& v) {
  if (!v.is_object()) return Reject(invalid("proxy_mode"));
  const json* tun = find(v, "tun_enabled");
  const json* mixed = find(v, "mixed_enabled");
  const json* port = find(v, "mixed_port");
  if (tun == nullptr) return Reject(missing("tun_enabled"));
  if (mixed == nullptr) return Reject(missing("mixed_enabled"));
  if (port == nullptr) return Reject(missing("mixed_port"));
  ProxyMode mode;
  auto t = read_bool(*tun, "tun_enabled");
  if (!t) return Reject(t.error());
  auto m = read_bool(*mixed, "mixed_enabled");
  if (!m) return Reject(m.error());
  auto p = integer_of<std::uint16_t>(*port);
  if (!p) return Reject(invalid("mixed_port"));
  mode.tun_enabled = *t;
  mode.mixed_enabled = *m;
  mode.mixed_port = *p;
  return mode;
}

std::expected<std::optional<std::pair<std::int32_t, std::int32_t>>, std::string> read_position(const json& doc) {
  const json* v = find(doc, "window_position");
  if (v == nullptr || v->is_null()) return std::nullopt;
  // The size must be known before the elements are indexed, since a const JSON array does not
  // check bounds. `[10, 20]` gives x 10 and y 20; `[10]` is rejected.
  if (!v->is_array() || v->size() != 2) return Reject(invalid("window_position"));
  auto x = integer_of<std::int32_t>((*v)[0]);
  auto y = integer_of<std::int32_t>((*v)[1]);
  if (!x || !y) return Reject(invalid("window_position"));
  return std::pair{*x, *y};
}

}  // namespace

std::string_view to_string(Theme theme) {
  for (const auto& [value, name] : theme_names) {
    if (value == theme) return name;
  }
  // Reached for a value with no row in the table; it names the same theme that a new record starts
  // with.
  return "Dark";
}

std::string_view to_string(ConnectionMode mode) {
  for (const auto& [value, name] : mode_names) {
    if (value == mode) return name;
  }
  return "Intelligent";
}

std::string to_json(const StorageData& data) {
  // ordered_json keeps the keys in insertion order, which is the file's order.
  nlohmann::ordered_json doc;
  // An absent token is written as null rather than left out, so the file has the same keys each
  // time; `read_optional_text` turns null back into absence.
  auto optional = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  doc["access_token"] = optional(data.access_token);
  doc["refresh_token"] = optional(data.refresh_token);
  doc["theme"] = std::string(to_string(data.theme));
  doc["connection_mode"] = std::string(to_string(data.connection_mode));
  doc["last_server_id"] = data.last_server_id ? nlohmann::ordered_json(*data.last_server_id) : nullptr;
  doc["auto_select_server"] = data.auto_select_server;
  nlohmann::ordered_json proxy;
  proxy["tun_enabled"] = data.proxy_mode.tun_enabled;
  proxy["mixed_enabled"] = data.proxy_mode.mixed_enabled;
  proxy["mixed_port"] = data.proxy_mode.mixed_port;
  doc["proxy_mode"] = std::move(proxy);
  doc["language"] = std::string(i18n::to_string(data.language));
  // Written as a two-element array, x first, the shape `read_position` expects: -5 and 40 become
  // `[-5,40]`.
  doc["window_position"] =
      data.window_position ? nlohmann::ordered_json::array({data.window_position->first, data.window_position->second})
                           : nullptr;
  // Tokens come from JSON and are valid UTF-8; `replace` only guarantees dump never throws.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<StorageData, std::string> from_json(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return Reject(parsed.error());
  const json& doc = *parsed;
  StorageData data;

  auto access = read_optional_text(doc, "access_token");
  if (!access) return Reject(access.error());
  data.access_token = std::move(*access);
  auto refresh = read_optional_text(doc, "refresh_token");
  if (!refresh) return Reject(refresh.error());
  data.refresh_token = std::move(*refresh);

  const json* theme = find(doc, "theme");
  // Required although the record has a default for it: `{}` passes both token checks and fails
  // here with "missing field `theme`".
  if (theme == nullptr) return Reject(missing("theme"));
  auto t = read_enum(*theme, "theme", theme_names);
  if (!t) return Reject(t.error());
  data.theme = *t;

  const json* mode = find(doc, "connection_mode");
  // Required as well, which makes `{"theme":"Dark","connection_mode":"Global"}` an example of the
  // smallest document accepted.
  if (mode == nullptr) return Reject(missing("connection_mode"));
  auto m = read_enum(*mode, "connection_mode", mode_names);
  if (!m) return Reject(m.error());
  data.connection_mode = *m;

  // Null is what the writer stores when no server is known, so it is treated like a missing key.
  if (const json* id = find(doc, "last_server_id"); id != nullptr && !id->is_null()) {
    auto value = integer_of<std::int64_t>(*id);
    if (!value) return Reject(invalid("last_server_id"));
    data.last_server_id = *value;
  }

  // Absence keeps the default of true, but null is rejected, because `find` returns a pointer to
  // it and `read_bool` wants a boolean. `proxy_mode` and `language` follow the same rule.
  if (const json* v = find(doc, "auto_select_server")) {
    auto value = read_bool(*v, "auto_select_server");
    if (!value) return Reject(value.error());
    data.auto_select_server = *value;
  }

  // Without this key the record keeps tun on, mixed off and port 1080.
  if (const json* v = find(doc, "proxy_mode")) {
    auto value = read_proxy_mode(*v);
    if (!value) return Reject(value.error());
    data.proxy_mode = *value;
  }

  if (const json* v = find(doc, "language")) {
    if (!v->is_string()) return Reject(invalid("language"));
    // Language names come from the i18n module instead of a table here; this call must accept what
    // `i18n::to_string` produces in `to_json`, or a saved file would be rejected on the next load.
    auto value = i18n::language_from_string(v->get_ref<const std::string&>());
    if (!value) return Reject(invalid("language"));
    data.language = *value;
  }

  // A malformed position rejects the whole document, tokens included, just like the fields before
  // it.
  auto position = read_position(doc);
  if (!position) return Reject(position.error());
  data.window_position = *position;
  return data;
}

}  // namespace kestrune::storage
