#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrune::app {

// The four pages, in declaration order.
enum class Route { Home, Servers, SettingsPage, LoginPage };

inline constexpr std::array all_routes{Route::Home, Route::Servers, Route::SettingsPage, Route::LoginPage};

std::string_view route_path(Route route);
// The route of a path once its fragment (from the first '#') and then its query
// (from the first '?') are removed; nullopt when no route has that path.
std::optional<Route> match_route(std::string_view path);
// Pages framed by the title bar and bottom navigation (and guarded against signed-out users).
bool in_main_layout(Route route);

}  // namespace kestrune::app
