#include "platform/linux/elevation.hpp"

#include <spawn.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrune::platform::linux_desktop {
namespace {

constexpr unsigned cap_net_admin = 12;

// What the relaunched copy needs to reach the same display, session bus and language.
constexpr const char* kept_variables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                          "LANG",    "LANGUAGE",   "LC_ALL",          "LC_MESSAGES"};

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
    if (ec != std::errc() || ptr != line.data() + line.size()) return false;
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
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::unexpected(ElevationError::ExecutableUnknown);

  std::vector<std::string> args{"pkexec", "env"};
  for (const char* name : kept_variables) {
    if (const char* value = std::getenv(name)) args.push_back(std::string(name) + "=" + value);
  }
  args.push_back(self.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "pkexec", nullptr, nullptr, argv.data(), environ) != 0) {
    return std::unexpected(ElevationError::LaunchFailed);
  }
  return {};
}

}  // namespace kestrune::platform::linux_desktop
