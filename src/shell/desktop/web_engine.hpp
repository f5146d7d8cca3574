#pragma once

#include <filesystem>
#include <optional>

#include <webkit2/webkit2.h>

namespace kestrune::shell::desktop {

// The web engine as the main window uses it: one place, so that anything measured against the
// window (the bare-window benchmark) runs with exactly the same settings.

// Engine options the web process takes from the environment it inherits: call before any
// thread starts. The view's scripts are short-lived renders; the optimising compilers would
// only add memory and compile time, and the baseline compiler waits for code that stays hot.
// An option the user has set is left as it is.
void set_engine_environment();

// A new context: data under `data_dir` (absent: the engine's default), no proxy, the web
// process sandboxed, a cache sized for a single local document. The caller owns the reference.
WebKitWebContext* make_web_context(const std::optional<std::filesystem::path>& data_dir);

// A web view's own settings: software rendering (no GPU under Xvfb or in a VM), no developer
// tools, no pop-ups.
void apply_view_settings(WebKitWebView* view);

}  // namespace kestrune::shell::desktop
