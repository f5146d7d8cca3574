/*
 * Moves the store's route, putting the login page in place of a main layout page while the user is
 * signed out. The check runs on each navigation and again from a store watch, which also covers a
 * sign-out and route changes made elsewhere.
 */
#include "app/router.hpp"

#include <variant>

namespace kestrune::app {

Router::Router(Store& store) : store_(store) {
  SliceSet on;
  on.set(static_cast<std::size_t>(Slice::Auth));
  on.set(static_cast<std::size_t>(Slice::Route));
  // This write may set off the same watch, but `guarded` maps its own result to itself, so a
  // second run asks for the same route.
  guard_watch_ = store_.watch(on, [this] { store_.set_route(guarded(store_.route())); });
}

Router::~Router() { store_.unsubscribe(guard_watch_); }

Route Router::guarded(Route route) const {
  if (in_main_layout(route) && std::holds_alternative<LoggedOut>(store_.auth())) return Route::LoginPage;
  return route;
}

void Router::navigate(Route route) { store_.set_route(guarded(route)); }

std::expected<void, CommandError> Router::navigate(std::string_view path) {
  auto route = match_route(path);
  if (!route) return std::unexpected(CommandError::UnknownRoute);
  navigate(*route);
  return {};
}

}  // namespace kestrune::app
