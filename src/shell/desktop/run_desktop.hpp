#pragma once

#include <span>

#include "launch/options.hpp"
#include "shell/ui_bundle.hpp"

namespace kestrune::shell::desktop {

// The desktop client: start-up guards, then the window, the tray and the core until the
// tray's Exit. Runs on the main thread, which becomes the window thread. Returns the exit code.
// `restarted`: started by the instance it replaces, which may still be exiting. `hidden`: the
// window is built and loaded but stays unshown until the tray or a later start asks for it.
int run_desktop(std::span<const BundleFile> files, bool restarted = false, bool hidden = false);

// The argument a replacing instance is started with.
inline constexpr const char* restarted_argument = launch::restarted_argument.data();

}  // namespace kestrune::shell::desktop
