#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "i18n/language.hpp"

namespace kestrune::storage {

enum class Theme { Dark, Light };
enum class ConnectionMode { Intelligent, Global };
using i18n::Language;

struct ProxyMode {
  bool tun_enabled = true;
  bool mixed_enabled = false;
  std::uint16_t mixed_port = 1080;
  bool operator==(const ProxyMode&) const = default;
};

// The persisted record, fields in the order they are written.
struct StorageData {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  Theme theme = Theme::Dark;
  ConnectionMode connection_mode = ConnectionMode::Intelligent;
  std::optional<std::int64_t> last_server_id;
  bool auto_select_server = true;
  ProxyMode proxy_mode;
  Language language = Language::System;
  std::optional<std::pair<std::int32_t, std::int32_t>> window_position;
  bool operator==(const StorageData&) const = default;
};

// Compact JSON document of the settings file (pure; no I/O).
std::string to_json(const StorageData& data);
// Strict reading: see the reading rules of the settings file; the error is a short reason.
std::expected<StorageData, std::string> from_json(std::string_view text);

std::string_view to_string(Theme theme);
std::string_view to_string(ConnectionMode mode);

}  // namespace kestrune::storage
