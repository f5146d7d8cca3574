/*
 * Shows two preference switches and keeps them in storage. A command or a direct setter ends in
 * `change`, which updates `shown_`, publishes it and then saves in the background. `shown_` is
 * therefore what the view displays and can run ahead of the file until the save ends; a failed
 * save brings it back to the stored values.
 */
#include "components/connection_preferences/connection_preferences.hpp"

#include "app/app_state.hpp"
#include "log/log.hpp"

namespace kestrune::components {

using app::CommandError;
using nlohmann::json;

ConnectionPreferences::ConnectionPreferences(app::PageContext& context)
    : PageModel(context, "connection_preferences"), shown_(context.services.storage->preferences()) {
  // Turns a setter into a command handler, so both switches share one check: exactly one argument,
  // `value`, and a real boolean, which means 0 or "true" is refused.
  auto command = [this](void (ConnectionPreferences::*set)(bool)) {
    return [this, set](const json& args) -> std::expected<void, CommandError> {
      if (!app::has_exactly(args, {"value"}) || !args["value"].is_boolean())
        return std::unexpected(CommandError::InvalidArguments);
      (this->*set)(args["value"].get<bool>());
      return {};
    };
  };
  add_command("preferences.set_connect_on_launch", command(&ConnectionPreferences::set_connect_on_launch));
  add_command("preferences.set_notifications", command(&ConnectionPreferences::set_notifications));
  publish_view();
}

void ConnectionPreferences::set_connect_on_launch(bool value) {
  change(&storage::Preferences::connect_on_launch, value);
}

void ConnectionPreferences::set_notifications(bool value) { change(&storage::Preferences::notifications, value); }

void ConnectionPreferences::change(bool storage::Preferences::*field, bool value) {
  shown_.*field = value;
  publish_view();
  auto settings = context().services.storage;
  spawn([this, settings, field, value]() -> asio::awaitable<void> {
    // A named closure: GCC 12 destroys a temporary one inside a co_await expression twice.
    auto save = [settings, field, value] {
      // Writes the one changed field into the stored record, so quick changes of both switches do
      // not overwrite each other with an older copy.
      return settings->update_preferences([field, value](storage::Preferences& stored) { stored.*field = value; });
    };
    auto saved = co_await blocking(std::move(save));
    if (!saved) {
      // The file keeps the old choice; so does the switch.
      spdlog::error("[Settings] Failed to save preferences: {}", saved.error().message);
      shown_ = settings->preferences();
      publish_view();
    }
  });
}

void ConnectionPreferences::publish_view() {
  publish(json{{"connect_on_launch", shown_.connect_on_launch}, {"notifications", shown_.notifications}});
}

app::PageFactory connection_preferences_page() {
  return [](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    // The constructor reads storage at once, so without storage there is no page.
    if (!context.services.storage) return nullptr;
    return std::make_unique<ConnectionPreferences>(context);
  };
}

}  // namespace kestrune::components
