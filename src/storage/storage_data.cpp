#include "storage/storage_data.hpp"

#include <array>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::storage {
namespace {

using nlohmann::json;
using Reject = std::unexpected<std::string>;

constexpr std::array<std::pair<Theme, std::string_view>, 2> theme_names{{
    {Theme::Dark, "Dark"},
    {Theme::Light, "Light"},
}};
constexpr std::array<std::pair<ConnectionMode, std::string_view>, 2> mode_names{{
    {ConnectionMode::Intelligent, "Intelligent"},
    {ConnectionMode::Global, "Global"},
}};

template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& names, std::string_view name) {
  for (const auto& [value, text] : names) {
    if (text == name) return value;
  }
  return std::nullopt;
}

std::string invalid(std::string_view key) { return "invalid value for `" + std::string(key) + "`"; }
std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// Integers are read at their declared width; floats and out-of-range values reject.
template <typename Int>
std::optional<Int> integer_of(const json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max()) return std::nullopt;
    } else {
      if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) return std::nullopt;
    }
    return static_cast<Int>(v);
  }
  return std::nullopt;
}

// Parses `text`, rejecting any object that names a key twice (the default parser keeps the last).
std::expected<json, std::string> parse_strict(std::string_view text) {
  // The parser would skip a byte-order mark; the file never has one, so it is foreign.
  if (text.starts_with("\xEF\xBB\xBF")) return Reject("byte-order mark");
  std::vector<std::unordered_set<std::string>> open_objects;
  bool duplicate = false;
  auto on_event = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default:
        break;
    }
    return true;
  };
  json doc;
  try {
    // The parser also rejects text that is not valid UTF-8.
    doc = json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
  } catch (const json::exception& e) {
    return Reject(e.what());
  }
  if (doc.is_discarded()) return Reject("malformed JSON");
  if (duplicate) return Reject("duplicate field");
  if (!doc.is_object()) return Reject("expected an object");
  return doc;
}

const json* find(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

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
  auto value = lookup(names, v.get_ref<const std::string&>());
  if (!value) return Reject(invalid(key));
  return *value;
}

std::expected<bool, std::string> read_bool(const json& v, std::string_view key) {
  if (!v.is_boolean()) return Reject(invalid(key));
  return v.get<bool>();
}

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
  return "Dark";
}

std::string_view to_string(ConnectionMode mode) {
  for (const auto& [value, name] : mode_names) {
    if (value == mode) return name;
  }
  return "Intelligent";
}

std::optional<Theme> theme_from_string(std::string_view name) { return lookup(theme_names, name); }
std::optional<ConnectionMode> connection_mode_from_string(std::string_view name) { return lookup(mode_names, name); }

std::string to_json(const StorageData& data) {
  // ordered_json keeps the keys in insertion order, which is the file's order.
  nlohmann::ordered_json doc;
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
  if (theme == nullptr) return Reject(missing("theme"));
  auto t = read_enum(*theme, "theme", theme_names);
  if (!t) return Reject(t.error());
  data.theme = *t;

  const json* mode = find(doc, "connection_mode");
  if (mode == nullptr) return Reject(missing("connection_mode"));
  auto m = read_enum(*mode, "connection_mode", mode_names);
  if (!m) return Reject(m.error());
  data.connection_mode = *m;

  if (const json* id = find(doc, "last_server_id"); id != nullptr && !id->is_null()) {
    auto value = integer_of<std::int64_t>(*id);
    if (!value) return Reject(invalid("last_server_id"));
    data.last_server_id = *value;
  }

  if (const json* v = find(doc, "auto_select_server")) {
    auto value = read_bool(*v, "auto_select_server");
    if (!value) return Reject(value.error());
    data.auto_select_server = *value;
  }

  if (const json* v = find(doc, "proxy_mode")) {
    auto value = read_proxy_mode(*v);
    if (!value) return Reject(value.error());
    data.proxy_mode = *value;
  }

  if (const json* v = find(doc, "language")) {
    if (!v->is_string()) return Reject(invalid("language"));
    auto value = i18n::language_from_string(v->get_ref<const std::string&>());
    if (!value) return Reject(invalid("language"));
    data.language = *value;
  }

  auto position = read_position(doc);
  if (!position) return Reject(position.error());
  data.window_position = *position;
  return data;
}

}  // namespace kestrune::storage
