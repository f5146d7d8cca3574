#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "i18n/keys.hpp"

namespace kestrune::components {

// The three fields of the password form; `current` is absent when the account has no password.
struct PasswordInput {
  std::optional<std::string> current;
  std::string new_password;
  std::string confirm;
};

// The first local check that fails, as the translation key of its message; none when the
// input may be sent.
std::optional<i18n::Key> password_problem(const PasswordInput& input);

}  // namespace kestrune::components
