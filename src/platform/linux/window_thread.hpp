#pragma once

#include <functional>

namespace kestrune::platform::linux_desktop {

// Runs `work` on the window thread (the default GLib main context): at once when called
// there, otherwise at the next turn of its loop. Never waits.
void on_window_thread(std::function<void()> work);

}  // namespace kestrune::platform::linux_desktop
