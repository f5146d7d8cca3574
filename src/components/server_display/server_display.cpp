/*
 * Converts server records, country codes and latencies into connection targets and display values.
 * Absent values become defaults: fixed ports, the globe or the testing text.
 */
#include "components/server_display/server_display.hpp"

#include <fmt/format.h>

namespace kestrune::components {
namespace {

// The lead byte carries the length marker and the top bits, each following byte six more bits:
// U+1F1E9 becomes F0 9F 87 A9. Nothing is checked here, so the caller filters with
// valid_code_point() first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid_code_point(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

}  // namespace

// Only an absent port falls through: with no connect_port and a port of 443 the tunnel port is
// 443, with neither it is 40600.
ServerTarget server_target(const app::ServerRecord& record) {
  return ServerTarget{
      .name = record.name,
      .ip = record.ip,
      .key_port = record.ping_port.value_or(default_key_port),
      .tunnel_port = record.connect_port.or_else([&] { return record.port; }).value_or(default_tunnel_port),
  };
}

// The pointer leads into the store's list, so it must not be kept across a change of that list.
const app::ServerInfo* selected_server(const app::Store& store) {
  auto key = store.selected_server();
  if (!key) return nullptr;
  for (const auto& server : store.servers()) {
    if (server.key == *key) return &server;
  }
  return nullptr;
}

std::string flag_for(std::optional<std::string_view> country_code) {
  static constexpr std::string_view globe = "🌐";
  if (!country_code || country_code->size() != 2) return std::string(globe);
  std::string flag;
  int characters = 0;
  for (unsigned char byte : *country_code) {
    // Two bytes that are not both ASCII form a single character, never a flag.
    if (byte >= 0x80) return std::string(globe);
    // The offset maps A to the first regional indicator: "de" gives D, 0x44 + 0x1F1A5 = 0x1F1E9,
    // then E, 0x1F1EA.
    char32_t c = (byte >= 'a' && byte <= 'z') ? byte - 'a' + 'A' : byte;
    char32_t cp = c + 0x1F1A5;
    if (!valid_code_point(cp)) continue;
    append_utf8(flag, cp);
    ++characters;
  }
  return characters == 2 ? flag : std::string(globe);
}

LatencyView latency_label(const i18n::Translations& tr, std::optional<std::uint64_t> latency_ms) {
  if (!latency_ms) return {std::string(tr.servers_testing()), "", ""};
  if (!app::is_measurement(latency_ms)) return {std::string(tr.servers_timeout()), "bad", ""};
  auto ms = *latency_ms;
  auto text = fmt::format("{}ms", ms);
  // Upper bounds are exclusive: 99 is good, 100 and 199 are medium, 200 is bad.
  if (ms < 100) return {text, "good", ""};
  if (ms < 200) return {text, "medium", ""};
  return {text, "bad", ""};
}

}  // namespace kestrune::components
