#pragma once

#include <string>
#include <vector>

namespace kestrune::platform {

// The user's preferred interface languages as the platform names them, most preferred first;
// empty when the platform names none.
std::vector<std::string> preferred_ui_languages();

}  // namespace kestrune::platform
