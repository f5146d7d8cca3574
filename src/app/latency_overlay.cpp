#include "app/latency_overlay.hpp"

namespace kestrune::app {
namespace {

nlohmann::json shown_json(const ShownLatency& shown) { return {{"text", shown.text}, {"class", shown.css_class}}; }

}  // namespace

nlohmann::json to_json(const LatencyOverlay& overlay) {
  auto rows = nlohmann::json::object();
  for (const auto& [position, shown] : overlay.rows) rows[std::to_string(position)] = shown_json(shown);
  auto groups = nlohmann::json::object();
  for (const auto& [name, shown] : overlay.groups) groups[name] = shown_json(shown);
  return {{"revision", overlay.revision}, {"rows", std::move(rows)}, {"groups", std::move(groups)}};
}

}  // namespace kestrune::app
