#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app/page_model.hpp"
#include "app/state.hpp"
#include "components/password_dialog/password_api.hpp"
#include "components/password_dialog/password_rules.hpp"

namespace kestrune::components {

// Whether the account has a password: the loaded profile's `password_set`, true while unknown.
bool has_password(const app::UserProfileState& profile);

enum class PasswordStatus { Idle, Submitting, Succeeded, Failed };

// The settings page's modal form that changes (or first sets) the account password. The typed
// values stay in the view; they reach the core only with a submit.
class PasswordDialog final : public app::PageModel {
 public:
  PasswordDialog(app::PageContext& context, std::shared_ptr<PasswordApi> api);
  ~PasswordDialog() override;

  bool shown() const { return show_; }
  PasswordStatus status() const { return status_; }
  const std::optional<std::string>& validation_error() const { return validation_error_; }
  const std::string& failure() const { return failure_; }

  void open();
  void close();
  void retry();
  // `current` is ignored when the account has no password.
  void submit(PasswordInput input);

 private:
  using Alive = std::shared_ptr<bool>;
  void add_commands();
  void sync();
  asio::awaitable<void> send(Alive alive, PasswordInput input, std::string failed_text);

  std::shared_ptr<PasswordApi> api_;
  bool show_ = false;
  PasswordStatus status_ = PasswordStatus::Idle;
  std::optional<std::string> validation_error_;
  std::string failure_;
  std::uint64_t profile_watch_ = 0;
  Alive alive_ = std::make_shared<bool>(true);
};

// Registered for "/settings" beside the settings page.
app::PageFactory password_dialog_page(std::function<std::shared_ptr<PasswordApi>(app::PageContext&)> api);

}  // namespace kestrune::components
