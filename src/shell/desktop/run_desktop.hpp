#pragma once

#include <span>

#include "shell/ui_bundle.hpp"

namespace kestrune::shell::desktop {

// The desktop client: start-up guards, then the window, the tray and the core until the
// tray's Exit. Runs on the main thread, which becomes the window thread. Returns the exit code.
// `restarted`: started by the instance it replaces, which may still be exiting.
int run_desktop(std::span<const BundleFile> files, bool restarted = false);

// The argument a replacing instance is started with.
inline constexpr const char* restarted_argument = "--restarted";

}  // namespace kestrune::shell::desktop
