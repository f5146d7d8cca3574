/*
 * Turns the JSON text of a status answer into traffic figures, or into nothing when a part is
 * missing or has the wrong type. The checks all come before the struct is built, so the typed
 * reads at the end neither throw nor lose value.
 */
#include "connection/status_snapshot.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace kestrune::connection {

std::optional<app::TrafficStats> parse_status(std::string_view text) {
  // With exceptions switched off by the last argument, malformed text yields a discarded value,
  // which the next line turns into nothing.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto up = doc.find("uploadTotal");
  auto down = doc.find("downloadTotal");
  auto memory = doc.find("memory");
  auto connections = doc.find("connections");
  if (up == doc.end() || down == doc.end() || memory == doc.end() || connections == doc.end()) return std::nullopt;
  // Signed totals must fit 64 bits; memory is unsigned.
  auto fits_signed = [](const nlohmann::json& v) {
    // The parser keeps non-negative integers as unsigned, so 9223372036854775808 counts as an
    // integer yet would turn negative when read as int64.
    return v.is_number_integer() &&
           (v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max() : true);
  };
  if (!fits_signed(*up) || !fits_signed(*down)) return std::nullopt;
  if (!memory->is_number_unsigned()) return std::nullopt;
  if (!connections->is_array()) return std::nullopt;
  if (connections->size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return app::TrafficStats{
      .upload_total = up->get<std::int64_t>(),
      .download_total = down->get<std::int64_t>(),
      .memory = memory->get<std::uint64_t>(),
      .connections = static_cast<std::uint32_t>(connections->size()),
  };
}

}  // namespace kestrune::connection
