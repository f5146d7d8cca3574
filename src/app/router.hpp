#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "app/commands.hpp"
#include "app/route.hpp"
#include "app/store.hpp"

namespace kestrune::app {

// The current route lives in the store; the router moves it and keeps the signed-out
// guard: while `AuthState` is `LoggedOut`, no page of the main layout stays current.
class Router {
 public:
  explicit Router(Store& store);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void navigate(Route route);
  // Paths are matched without fragment and query; an unknown path changes nothing.
  std::expected<void, CommandError> navigate(std::string_view path);

 private:
  Route guarded(Route route) const;
  Store& store_;
  std::uint64_t guard_watch_;
};

}  // namespace kestrune::app
