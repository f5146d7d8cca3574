#pragma once

#include <span>

#include "shell/ui_bundle.hpp"

namespace kestrune::shell::desktop {

// The desktop client: start-up guards, then the window, the tray and the core until the
// tray's Exit. Runs on the main thread, which becomes the window thread. Returns the exit code.
int run_desktop(std::span<const BundleFile> files);

}  // namespace kestrune::shell::desktop
