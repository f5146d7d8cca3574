#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrune::app {

// A latency as a page shows it: its text and its whole class attribute.
struct ShownLatency {
  std::string text;
  std::string css_class;
  bool operator==(const ShownLatency&) const = default;
};

// Latencies drawn over a page's list view without rebuilding it: the rows by list position and
// the groups by name whose shown latency changed since the view of `revision` was built.
struct LatencyOverlay {
  std::uint64_t revision = 0;
  std::map<std::size_t, ShownLatency> rows{};
  std::map<std::string, ShownLatency> groups{};
  bool empty() const { return rows.empty() && groups.empty(); }
  bool operator==(const LatencyOverlay&) const = default;
};

// {"revision": n, "rows": {"<position>": {"text", "class"}}, "groups": {"<name>": {...}}}.
// A view merges an overlay of the revision it holds and replaces one of any other.
nlohmann::json to_json(const LatencyOverlay& overlay);

}  // namespace kestrune::app
