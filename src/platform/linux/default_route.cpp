/*
 * Finds the IPv4 default route by scanning the text of the kernel's routing table. The reader
 * loads the file and hands it to the parser, which splits a line into columns, skips the lines
 * that do not qualify and keeps the route with the lowest metric. An unreadable file and a table
 * without a default route look the same to the caller.
 */
#include "platform/linux/default_route.hpp"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace kestrune::platform::linux_desktop {
namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    auto start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Succeeds when the whole text is a number that fits: "1F" in base 16 gives 31, while "1Fx" or an
// empty text fails.
template <typename T>
bool parse(std::string_view text, T& value, int base) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// The kernel writes the gateway as the address's bytes in host order (little-endian here).
std::string dotted(std::uint32_t raw) {
  // The lowest byte is printed first: 0x0101A8C0 gives 192.168.1.1.
  return fmt::format("{}.{}.{}.{}", raw & 0xff, (raw >> 8) & 0xff, (raw >> 16) & 0xff, raw >> 24);
}

}  // namespace

std::string default_route(std::string_view table) {
  constexpr unsigned route_up = 0x1;
  std::string best;
  auto best_metric = std::numeric_limits<std::uint32_t>::max();
  bool found = false;
  bool header = true;
  while (!table.empty()) {
    auto end = table.find('\n');
    auto line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    if (header) {
      header = false;
      continue;
    }
    auto f = fields(line);
    if (f.size() < 8) continue;
    std::uint32_t destination = 0, gateway = 0, flags = 0, metric = 0, mask = 0;
    if (!parse(f[1], destination, 16) || !parse(f[2], gateway, 16) || !parse(f[3], flags, 16) ||
        !parse(f[6], metric, 10) || !parse(f[7], mask, 16))
      continue;
    if (destination != 0 || mask != 0 || (flags & route_up) == 0) continue;
    if (f[0].starts_with("tun")) continue;
    // On equal metrics the earlier line wins. The flag lets a first route in even when its metric
    // is the largest possible value.
    if (found && metric >= best_metric) continue;
    found = true;
    best_metric = metric;
    best = fmt::format("{} via {}", f[0], dotted(gateway));
  }
  return best;
}

std::string current_default_route() {
  std::ifstream file("/proc/net/route");
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return default_route(text.str());
}

}  // namespace kestrune::platform::linux_desktop
