#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper_client/helper_core.hpp"
#include "helper_client/helper_link.hpp"
#include "vpn/core_source.hpp"

namespace kestrune::helper_client {

// The helper of this client run: authorised once, used by every connect, and started anew
// (a new authorisation) only after it has stopped. Thread-safe; calls block.
class TunnelHelper {
 public:
  explicit TunnelHelper(LaunchCommand command) : command_(std::move(command)) {}

  // Starts the helper unless one runs.
  std::expected<void, LaunchError> authorise();
  // The running helper's core, starting a helper first when none runs.
  std::expected<vpn::CoreLibrary*, vpn::CoreUnavailable> core();
  // The last helper's core, running or not; nothing before the first.
  vpn::CoreLibrary* last_core();

 private:
  std::expected<void, LaunchError> authorise_locked();

  LaunchCommand command_;
  std::mutex mutex_;
  // Every helper of the run: a caller may still hold the core of one that stopped.
  std::vector<std::unique_ptr<HelperCore>> cores_;
};

// The text of a launch failure, in the words of the core's own messages.
std::string describe(const LaunchError& error);

// The helper beside this executable (the development tree) or where the package installs it,
// started by pkexec; KESTRUNE_TEST_PKEXEC names a stand-in for pkexec in tests. LIBBOX_PATH is
// passed on, since pkexec clears the environment.
LaunchCommand default_launch_command();

inline constexpr const char* installed_helper_path = "/usr/lib/kestrune/kestrune-tunnel-helper";

}  // namespace kestrune::helper_client
