#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::shell::desktop {

// The interface faces the stylesheet prefers, in its order: its `--font-interface`.
inline constexpr std::array<std::string_view, 5> interface_font_families = {
    "-apple-system", "BlinkMacSystemFont", "Segoe UI", "Microsoft YaHei", "Roboto"};

// A style sheet for the window that keeps only the interface faces `installed` reports. The
// web engine looks up each named face for every size and weight before it draws the first
// frame, and a face the system lacks costs as much as one it has; the text is the same
// without them, since an absent face is skipped anyway.
std::string interface_font_style(const std::function<bool(std::string_view)>& installed);

}  // namespace kestrune::shell::desktop
