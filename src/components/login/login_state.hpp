#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace kestrune::components {

enum class LoginMethod : std::uint8_t { Password = 0, Email = 1, QrCode = 2 };

// A text for the user: a translation key, or a fixed text shown as it is.
struct ShownText {
  enum class Kind : std::uint8_t { Key, Literal };
  Kind kind = Kind::Key;
  std::string value;
  static ShownText key(std::string k) { return {Kind::Key, std::move(k)}; }
  static ShownText literal(std::string t) { return {Kind::Literal, std::move(t)}; }
  bool operator==(const ShownText&) const = default;
};

namespace qr_state {
struct Loading {
  bool operator==(const Loading&) const = default;
};
struct Waiting {
  std::int32_t remaining = 300;  // seconds left on the scan record
  bool operator==(const Waiting&) const = default;
};
struct Scanned {
  bool operator==(const Scanned&) const = default;
};
struct Expired {
  bool operator==(const Expired&) const = default;
};
struct Error {
  ShownText message;
  std::uint8_t failures = 0;
  bool operator==(const Error&) const = default;
};
}  // namespace qr_state
using QrLoginState =
    std::variant<qr_state::Loading, qr_state::Waiting, qr_state::Scanned, qr_state::Expired, qr_state::Error>;

// The page's own state. Field text stays in the view until a form is submitted.
struct LoginState {
  LoginMethod login_method = LoginMethod::Password;
  bool is_loading = false;
  bool is_sending_code = false;
  std::int32_t countdown = 0;
  std::optional<ShownText> error_message;
  bool qr_active = false;
  std::optional<std::string> qr_uuid;
  std::optional<std::string> qr_image;
  QrLoginState qr_state = qr_state::Loading{};
  std::uint8_t qr_failures = 0;
};

std::string_view method_name(LoginMethod method);
std::optional<LoginMethod> method_from_name(std::string_view name);

// The published form: everything but the scan record's uuid, plus the register address
// and the view's derived switches.
nlohmann::json to_json(const LoginState& state, const std::string& register_url);

}  // namespace kestrune::components
