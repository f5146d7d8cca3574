#include "components/password_dialog/password_rules.hpp"

namespace kestrune::components {

std::optional<i18n::Key> password_problem(const PasswordInput& input) {
  // Bytes, not characters: the service counts the UTF-8 form.
  if (input.new_password.size() < 6) return i18n::Key::password_too_short;
  if (input.new_password != input.confirm) return i18n::Key::password_mismatch;
  if (input.current && *input.current == input.new_password) return i18n::Key::password_same_as_current;
  return std::nullopt;
}

}  // namespace kestrune::components
