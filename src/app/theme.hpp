#pragma once

#include <string_view>

#include "storage/storage_data.hpp"

namespace kestrune::app {

// The class text of the application element ("app {}" with the theme's class).
constexpr std::string_view theme_class(storage::Theme theme) {
  return theme == storage::Theme::Light ? "app theme-light" : "app theme-dark";
}

}  // namespace kestrune::app
