/*
 * Turns the login state into the JSON the view receives and maps sign-in methods to and from their
 * names. `to_json` builds the whole value anew from the state, with the QR variant and the user
 * texts converted by the helpers above it.
 */
#include "components/login/login_state.hpp"

namespace kestrune::components {
namespace {

// The member's name tells the view whether to translate: `ShownText::key("error_login_failed")`
// becomes {"key": "error_login_failed"}, a literal becomes {"text": ...}.
nlohmann::json shown(const ShownText& text) {
  return {{text.kind == ShownText::Kind::Key ? "key" : "text", text.value}};
}

nlohmann::json qr_json(const QrLoginState& state) {
  return std::visit(
      [](const auto& s) -> nlohmann::json {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, qr_state::Loading>) {
          return {{"state", "Loading"}};
        } else if constexpr (std::is_same_v<S, qr_state::Waiting>) {
          return {{"state", "Waiting"}, {"remaining", s.remaining}};
        } else if constexpr (std::is_same_v<S, qr_state::Scanned>) {
          return {{"state", "Scanned"}};
        } else if constexpr (std::is_same_v<S, qr_state::Expired>) {
          return {{"state", "Expired"}};
        } else {
          // The last branch takes whatever is not named above, so a new state needs its own
          // branch.
          return {{"state", "Error"}, {"message", shown(s.message)}, {"failures", s.failures}};
        }
      },
      state);
}

}  // namespace

std::string_view method_name(LoginMethod method) {
  switch (method) {
    case LoginMethod::Password:
      return "Password";
    case LoginMethod::Email:
      return "Email";
    case LoginMethod::QrCode:
      return "QrCode";
  }
  return "Password";
}

// Compares with the output of `method_name`, so both directions agree. The match is exact, case
// included, and a new method must be added to this list.
std::optional<LoginMethod> method_from_name(std::string_view name) {
  for (auto method : {LoginMethod::Password, LoginMethod::Email, LoginMethod::QrCode}) {
    if (method_name(method) == name) return method;
  }
  return std::nullopt;
}

nlohmann::json to_json(const LoginState& state, const std::string& register_url) {
  const auto* error = std::get_if<qr_state::Error>(&state.qr_state);
  const bool expired = std::holds_alternative<qr_state::Expired>(state.qr_state);
  nlohmann::json overlay = nullptr;
  // The image's overlay, shown only over an image.
  if (state.qr_image && expired) overlay = "qr_expired";
  // 3 is the count at which the poll task in login.cpp stops; change it together with
  // `failures_before_stop`.
  if (state.qr_image && error && error->failures >= 3) overlay = "qr_load_failed";
  return {
      {"login_method", method_name(state.login_method)},
      {"is_loading", state.is_loading},
      {"is_sending_code", state.is_sending_code},
      {"countdown", state.countdown},
      {"can_send_code", !state.is_sending_code && state.countdown < 1},
      {"error_message", state.error_message ? shown(*state.error_message) : nlohmann::json(nullptr)},
      {"qr_active", state.qr_active},
      {"qr_image", state.qr_image ? nlohmann::json(*state.qr_image) : nlohmann::json(nullptr)},
      {"qr_state", qr_json(state.qr_state)},
      {"qr_overlay", overlay},
      {"register_url", register_url},
  };
}

}  // namespace kestrune::components
