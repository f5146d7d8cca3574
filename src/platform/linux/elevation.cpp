/*
 * Tells whether the process has network administration rights, first by its effective user ID and
 * then by the capability mask in its /proc status. Gaining the rights is left to the callback
 * given at construction.
 */
#include "platform/linux/elevation.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrune::platform::linux_desktop {
namespace {

constexpr unsigned cap_net_admin = 12;

}  // namespace

bool effective_net_admin(std::string_view status) {
  std::size_t at = 0;
  while (at < status.size()) {
    auto end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    auto line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("CapEff:")) continue;
    line.remove_prefix(7);
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    std::uint64_t mask = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), mask, 16);
    // A malformed mask counts as not granted, and the search ends there.
    if (ec != std::errc() || ptr != line.data() + line.size()) return false;
    // Bit 12 is 0x1000, so a mask of 0000000000001000 gives true and 0000000000000fff gives false.
    return (mask >> cap_net_admin) & 1U;
  }
  return false;
}

bool LinuxElevation::is_elevated() {
  if (::geteuid() == 0) return true;
  std::ifstream file("/proc/self/status");
  if (!file) return false;
  std::stringstream text;
  text << file.rdbuf();
  return effective_net_admin(text.str());
}

std::expected<void, ElevationError> LinuxElevation::restart_elevated() {
  // Calling an empty std::function would throw, so a missing callback becomes an ordinary error.
  if (!authorise_) return std::unexpected(ElevationError::LaunchFailed);
  return authorise_();
}

}  // namespace kestrune::platform::linux_desktop
