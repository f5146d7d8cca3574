/*
 * Runs the modal password form as a small state machine whose fields reach the view as one JSON
 * state through sync(). A submit is accepted only while the form is shown and Idle; it is checked
 * locally, then moves to Submitting and spawns send(), which awaits the service and ends in
 * Succeeded, Failed or, with an expired token, a logout. retry() leads from Failed back to Idle,
 * and close() clears the status and both messages. Profile changes republish the state, because
 * has_password depends on them.
 */
#include "components/password_dialog/password_dialog.hpp"

#include <fmt/format.h>

#include "i18n/translations.hpp"
#include "log/log.hpp"

namespace kestrune::components {
namespace {

using app::CommandError;
using nlohmann::json;

std::string_view status_name(PasswordStatus status) {
  switch (status) {
    case PasswordStatus::Idle:
      return "Idle";
    case PasswordStatus::Submitting:
      return "Submitting";
    case PasswordStatus::Succeeded:
      return "Succeeded";
    case PasswordStatus::Failed:
      return "Failed";
  }
  return "Idle";
}

// The exact key check has to come first: operator[] on a const json object must not be given a
// missing key.
bool strings(const json& args, std::initializer_list<std::string_view> keys) {
  if (!app::has_exactly(args, keys)) return false;
  for (auto key : keys) {
    if (!args[std::string(key)].is_string()) return false;
  }
  return true;
}

}  // namespace

// Answering true for a profile that is not loaded keeps submit() from dropping the typed current
// password.
bool has_password(const app::UserProfileState& profile) {
  const auto* loaded = std::get_if<app::profile_state::Loaded>(&profile);
  return loaded == nullptr || loaded->profile.password_set;
}

PasswordDialog::PasswordDialog(app::PageContext& context, std::shared_ptr<PasswordApi> api)
    : PageModel(context, "password_dialog"), api_(std::move(api)) {
  add_commands();
  app::SliceSet on;
  on.set(static_cast<std::size_t>(app::Slice::Profile));
  profile_watch_ = store().watch(on, [this] { sync(); });
  sync();
}

// send() holds its own reference to the flag, so it can still read false after the dialog is gone.
PasswordDialog::~PasswordDialog() {
  *alive_ = false;
  store().unsubscribe(profile_watch_);
}

void PasswordDialog::add_commands() {
  auto no_args = [this](void (PasswordDialog::*action)()) {
    return [this, action](const json& args) -> std::expected<void, CommandError> {
      if (!app::has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
      (this->*action)();
      return {};
    };
  };
  add_command("password_dialog.open", no_args(&PasswordDialog::open));
  add_command("password_dialog.close", no_args(&PasswordDialog::close));
  add_command("password_dialog.retry", no_args(&PasswordDialog::retry));
  add_command("password_dialog.submit", [this](const json& args) -> std::expected<void, CommandError> {
    if (!strings(args, {"current", "new_password", "confirm"})) return std::unexpected(CommandError::InvalidArguments);
    submit(PasswordInput{args["current"].get<std::string>(), args["new_password"].get<std::string>(),
                         args["confirm"].get<std::string>()});
    return {};
  });
}

void PasswordDialog::sync() {
  json state{
      {"show", show_},
      {"has_password", has_password(store().profile())},
      {"status", status_name(status_)},
      {"validation_error", validation_error_ ? json(*validation_error_) : json(nullptr)},
      {"failure", failure_},
  };
  publish(std::move(state));
}

void PasswordDialog::open() {
  show_ = true;
  sync();
}

void PasswordDialog::close() {
  show_ = false;
  status_ = PasswordStatus::Idle;
  validation_error_.reset();
  failure_.clear();
  sync();
}

void PasswordDialog::retry() {
  // Only the failure face offers it; the typed values are still in the view.
  if (status_ != PasswordStatus::Failed) return;
  status_ = PasswordStatus::Idle;
  failure_.clear();
  sync();
}

void PasswordDialog::submit(PasswordInput input) {
  // The form is disabled unless it is shown and idle.
  if (!show_ || status_ != PasswordStatus::Idle) return;
  // Dropped before the rules run, so a leftover current value can neither trigger the
  // same-password check nor be sent.
  if (!has_password(store().profile())) input.current.reset();
  auto texts = i18n::translations(store().language());
  // A three-byte password stops here with the too-short message; the status stays Idle, so the
  // form can be submitted again without retry().
  if (auto problem = password_problem(input)) {
    validation_error_ = std::string(texts.text(*problem));
    sync();
    return;
  }
  validation_error_.reset();
  status_ = PasswordStatus::Submitting;
  sync();
  // Taken now, so a later failure is worded in the language in use at submit time.
  auto failed_text = std::string(texts.password_change_failed());
  spawn([this, alive = alive_, input = std::move(input), failed_text = std::move(failed_text)]() mutable {
    return send(alive, std::move(input), std::move(failed_text));
  });
}

asio::awaitable<void> PasswordDialog::send(Alive alive, PasswordInput input, std::string failed_text) {
  // This copy keeps the API object alive across the await even if the dialog, and api_ with it, is
  // destroyed meanwhile. No member may be touched between the await and the alive check.
  auto api = api_;
  auto result = co_await api->change_password(std::move(input.new_password), std::move(input.current));
  if (!*alive) co_return;
  if (result) {
    status_ = PasswordStatus::Succeeded;
  } else if (result.error() == api::ApiError::TokenExpired) {
    spdlog::info("Token expired in PasswordDialog, logging out...");
    store().set_auth(app::LoggedOut{});
    co_return;
  } else {
    status_ = PasswordStatus::Failed;
    failure_ = fmt::format("{}: {}", failed_text, api::to_string(result.error()));
  }
  sync();
}

app::PageFactory password_dialog_page(std::function<std::shared_ptr<PasswordApi>(app::PageContext&)> api) {
  return [api = std::move(api)](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    return std::make_unique<PasswordDialog>(context, api(context));
  };
}

}  // namespace kestrune::components
