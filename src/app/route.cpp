/*
 * Maps pages to paths and back. `match_route` compares with what `route_path` returns, so both
 * directions share one table, and a path must match exactly: `/servers/` finds nothing.
 */
#include "app/route.hpp"

namespace kestrune::app {

std::string_view route_path(Route route) {
  switch (route) {
    case Route::Home:
      return "/";
    case Route::Servers:
      return "/servers";
    case Route::SettingsPage:
      return "/settings";
    case Route::LoginPage:
      return "/login";
  }
  return "/";
}

std::optional<Route> match_route(std::string_view path) {
  // Without a '#', `find` gives npos and the whole path is kept. `/servers?x=1#top` becomes
  // `/servers?x=1`, then `/servers`.
  path = path.substr(0, path.find('#'));
  path = path.substr(0, path.find('?'));
  for (Route route : all_routes) {
    if (route_path(route) == path) return route;
  }
  return std::nullopt;
}

bool in_main_layout(Route route) { return route != Route::LoginPage; }

}  // namespace kestrune::app
