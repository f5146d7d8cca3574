/*
 * Keeps a tunnel helper running for the rest of the client and hands out its core. Both public
 * entry points that need a helper take the mutex and go through one locked routine, which launches
 * only when the newest helper is no longer alive. Launch failures travel back as values and are
 * turned into text for the core's callers.
 */
#include "helper_client/tunnel_helper.hpp"

#include <cstdlib>
#include <filesystem>

#include "log/log.hpp"
#include "platform/dynamic_library.hpp"

namespace kestrune::helper_client {

std::string describe(const LaunchError& error) {
  switch (error.kind) {
    case LaunchError::Kind::LauncherMissing:
      return "tunnel helper: pkexec not found (" + error.detail + ")";
    case LaunchError::Kind::Refused:
      return "tunnel helper: authorization refused (" + error.detail + ")";
    case LaunchError::Kind::HelperFailed:
      return "tunnel helper: " + error.detail;
  }
  return "tunnel helper: " + error.detail;
}

std::expected<void, LaunchError> TunnelHelper::authorise() {
  std::lock_guard lock(mutex_);
  // The mutex is not recursive, and `core` already holds it when it needs a helper, so the launch
  // logic sits in a form that expects the lock to be held.
  return authorise_locked();
}

std::expected<void, LaunchError> TunnelHelper::authorise_locked() {
  // Checking the newest entry is enough: another is appended only once this one has stopped.
  if (!cores_.empty() && cores_.back()->alive()) return {};
  spdlog::info("[Tunnel] Starting the tunnel helper: {} {}", command_.launcher, command_.helper);
  auto link = HelperLink::launch(command_);
  if (!link) {
    spdlog::error("[Tunnel] The tunnel helper did not start: {}", describe(link.error()));
    return std::unexpected(link.error());
  }
  spdlog::info("[Tunnel] Tunnel helper ready (pid {})", (*link)->pid());
  cores_.push_back(std::make_unique<HelperCore>(std::shared_ptr<HelperLink>(std::move(*link))));
  return {};
}

std::expected<vpn::CoreLibrary*, vpn::CoreUnavailable> TunnelHelper::core() {
  std::lock_guard lock(mutex_);
  if (auto started = authorise_locked(); !started) {
    return std::unexpected(vpn::CoreUnavailable{vpn::CoreUnavailable::Kind::Helper, describe(started.error())});
  }
  auto& core = *cores_.back();
  if (auto load_error = core.load_error()) {
    // A helper whose core did not load still counts as running, so while it lives, further calls
    // return this same error without a new launch.
    return std::unexpected(vpn::CoreUnavailable{vpn::CoreUnavailable::Kind::LibraryLoad, *load_error});
  }
  return &core;
}

vpn::CoreLibrary* TunnelHelper::last_core() {
  std::lock_guard lock(mutex_);
  // Growing the vector moves the owning pointers, not the cores, so a pointer returned earlier
  // stays valid as long as this object.
  return cores_.empty() ? nullptr : cores_.back().get();
}

LaunchCommand default_launch_command() {
  LaunchCommand command{.launcher = "pkexec", .helper = installed_helper_path, .arguments = {}};
  if (const char* stand_in = std::getenv("KESTRUNE_TEST_PKEXEC"); stand_in != nullptr && *stand_in != '\0') {
    command.launcher = stand_in;
  }
  if (auto dir = platform::executable_dir()) {
    auto beside = *dir / "kestrune-tunnel-helper";
    std::error_code ec;
    // With an error code the check returns false instead of throwing, which leaves the installed
    // path in place.
    if (std::filesystem::is_regular_file(beside, ec)) command.helper = beside.string();
  }
  if (const char* core_dir = std::getenv("LIBBOX_PATH"); core_dir != nullptr && *core_dir != '\0') {
    command.arguments = {"--core-dir", core_dir};
  }
  return command;
}

}  // namespace kestrune::helper_client
