/*
 * Assembles the program from its parts: recipes for the long-lived services, the registry of
 * pages, and the platform-dependent choices both rely on. Most of the work is deferred: the
 * functions return lambdas that capture shared objects now and build their part when called with
 * the settings, services or page context. The connection recipe relies on the API client and
 * tunnel manager already being in the services it is given. A few environment variables replace
 * timings, dialog answers and the web address, and an unusable value leaves the default in place.
 */
#include "wiring/wiring.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include <asio/post.hpp>

#include "api/client.hpp"
#include "app/app.hpp"
#include "app/storage_settings.hpp"
#include "build_config.hpp"
#include "components/connection_panel/connection_panel.hpp"
#include "components/connection_preferences/connection_preferences.hpp"
#include "components/login/login.hpp"
#include "components/login/login_api.hpp"
#include "components/password_dialog/password_api.hpp"
#include "components/password_dialog/password_dialog.hpp"
#include "components/server_list/server_list.hpp"
#include "components/settings/launch_at_login.hpp"
#include "components/settings/settings.hpp"
#include "components/settings/settings_api.hpp"
#include "components/update_dialog/check_update_button.hpp"
#include "components/update_dialog/update_dialog.hpp"
#include "components/user_profile_card/user_profile_card.hpp"
#include "connection/connection_deps.hpp"
#include "connection/connection_service.hpp"
#ifndef _WIN32
#include "helper_client/core_router.hpp"
#include "helper_client/tunnel_helper.hpp"
#include "platform/linux/elevation.hpp"
#else
#include "platform/windows/autostart.hpp"
#endif
#include "i18n/resolve.hpp"
#include "log/log.hpp"
#include "platform/autostart.hpp"
#include "platform/datagram_stamps.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/updater_platform.hpp"
#include "updater/update_manager.hpp"
#include "url/override_url.hpp"
#include "vpn/connection.hpp"

namespace kestrune::wiring {
namespace {

// A positive whole number of milliseconds from the environment, for runs of the whole program
// that cannot wait minutes for the tunnel watch.
std::optional<std::chrono::milliseconds> env_millis(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // The whole text must be a number that fits: "1500" gives 1500 ms, while "1500ms", "-5", "0" and
  // an overflowing number give nothing, so the caller's default stands.
  std::string_view text(value);
  unsigned ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms == 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

namespace {

// Native questions answered from the environment, each written to the log.
class AnsweringDialogs final : public platform::Dialogs {
 public:
  // The native dialogs are held by reference and must outlive this object. With no answer set,
  // both methods pass straight through to them.
  AnsweringDialogs(platform::Dialogs& native, std::optional<bool> answer) : native_(native), answer_(answer) {}
  bool ask_yes_no(const std::string& caption, const std::string& body) override {
    if (!answer_) return native_.ask_yes_no(caption, body);
    spdlog::info("[Dialog] {}: {} -> {}", caption, body, *answer_ ? "Yes" : "No");
    return *answer_;
  }
  void show_warning(const std::string& caption, const std::string& body) override {
    // Only the presence of an answer counts here: "yes" and "no" alike replace the warning with a
    // log entry.
    if (!answer_) return native_.show_warning(caption, body);
    spdlog::info("[Dialog] {}: {}", caption, body);
  }

 private:
  platform::Dialogs& native_;
  std::optional<bool> answer_;
};

}  // namespace

std::unique_ptr<platform::Dialogs> browser_dialogs(platform::Dialogs& native) {
  // Only the exact texts "yes" and "no" set an answer. With "YES" or an unset variable it stays
  // empty, and the returned wrapper shows the native dialogs.
  std::optional<bool> answer;
  if (const char* value = std::getenv("KESTRUNE_TEST_DIALOG_ANSWER")) {
    std::string_view text(value);
    if (text == "yes") answer = true;
    if (text == "no") answer = false;
  }
  return std::make_unique<AnsweringDialogs>(native, answer);
}

#ifndef _WIN32
std::shared_ptr<helper_client::TunnelHelper> tunnel_helper() {
  return std::make_shared<helper_client::TunnelHelper>(helper_client::default_launch_command());
}

std::function<std::expected<void, platform::ElevationError>()> authorise_helper(
    std::shared_ptr<helper_client::TunnelHelper> helper) {
  // The returned function shares ownership of the helper, so it can be called after the caller has
  // dropped its own pointer. It translates the helper's launch errors into the elevation errors
  // its callers know.
  return [helper]() -> std::expected<void, platform::ElevationError> {
    auto started = helper->authorise();
    if (started) return {};
    switch (started.error().kind) {
      case helper_client::LaunchError::Kind::LauncherMissing:
        return std::unexpected(platform::ElevationError::AuthoriserMissing);
      case helper_client::LaunchError::Kind::Refused:
        return std::unexpected(platform::ElevationError::Refused);
      // Leaves the switch for the general LaunchFailed below, which would also catch a kind not
      // listed here.
      case helper_client::LaunchError::Kind::HelperFailed:
        break;
    }
    return std::unexpected(platform::ElevationError::LaunchFailed);
  };
}
#endif

app::ServiceBuilders service_builders(asio::any_io_executor pool, std::stop_token stop,
                                      std::shared_ptr<helper_client::TunnelHelper> helper) {
  // Nothing is built yet: each entry is a recipe that keeps its own copies of the pool, stop token
  // or helper it needs.
  return {
      .api_client = [pool, stop](app::Settings& settings) -> std::shared_ptr<api::ApiClient> {
        // Only storage-backed settings can supply the store the client needs. With other settings
        // the result is null, and the connection recipe below then returns null as well.
        auto* stored = dynamic_cast<app::StorageSettings*>(&settings);
        if (stored == nullptr) return nullptr;
        api::ApiClient::Options options{
            .pool = pool,
            .transport = {},
            .resolve_language = [](i18n::Language language) { return i18n::resolve_language(language); },
            .base_path = {},
            .stop = stop,
        };
        return std::make_shared<api::ApiClient>(api::ApiClient::create(stored->storage(), std::move(options)));
      },
      .vpn_manager =
          [pool, helper] {
#ifdef _WIN32
            (void)helper;
            return std::make_shared<vpn::VpnManager>(pool, vpn::single_core(vpn::process_core_library));
#else
            // Elevation is read once, when the manager is built, and the router keeps that answer
            // together with the helper.
            const bool elevated = platform::linux_desktop::LinuxElevation().is_elevated();
            if (elevated) spdlog::info("[Tunnel] Running elevated: the tunnel core runs in this process");
            return std::make_shared<vpn::VpnManager>(
                pool, std::make_shared<helper_client::CoreRouter>(elevated, helper, vpn::process_core_library));
#endif
          },
      .update_manager = [pool,
                         stop] { return updater::UpdateManager::create(updater::configured_update_url(), pool, stop); },
      .connection = [](app::AppState& services, app::Store& store,
                       asio::any_io_executor app) -> std::shared_ptr<connection::ConnectionService> {
        auto* stored = dynamic_cast<app::StorageSettings*>(services.storage.get());
        // The API client is dereferenced below and the manager is handed on, so both must have
        // been built before this recipe runs; otherwise there is no connection service.
        if (stored == nullptr || !services.api_client || !services.vpn_manager) return nullptr;
        vpn::UdpTimeouts timeouts;
        // Only the probe limit can be replaced; the key request keeps its default of 5000 ms.
        if (auto probe = env_millis("KESTRUNE_PROBE_TIMEOUT_MS")) timeouts.probe = *probe;
        // Without a usable value the interval is 1000 ms.
        auto interval = env_millis("KESTRUNE_WATCH_INTERVAL_MS").value_or(std::chrono::milliseconds(1000));
        return std::make_shared<connection::ConnectionService>(
            store, std::move(app),
            connection::application_connection_deps(*services.api_client, services.vpn_manager, stored->storage(),
                                                    interval, timeouts));
      },
  };
}

std::shared_ptr<platform::Autostart> session_autostart() {
#ifdef _WIN32
  return platform::windows::RunKeyAutostart::for_current_user();
#else
  return platform::XdgAutostart::for_current_user();
#endif
}

void refresh_autostart(std::shared_ptr<app::Settings> settings, asio::any_io_executor pool) {
  if (!settings) return;
  // Posting lets the caller continue without waiting for the autostart work. The task owns a share
  // of the settings, so they stay alive until it has run.
  asio::post(pool, [settings = std::move(settings)] {
    if (auto autostart = session_autostart()) components::refresh_launch_at_login(*autostart, *settings);
  });
}

std::string web_base_url() {
  if (const char* value = std::getenv("KESTRUNE_WEB_BASE")) {
    // An override counts only if the check returns a value, and it is that returned value which is
    // used, not the raw text. Callers append paths such as "/login" directly to the result.
    if (auto checked = url::check_override_url(value)) return *checked;
  }
  return std::string(build::web_base_url);
}

namespace {

// The settings store behind the page context; the program always loads a stored one.
std::shared_ptr<storage::Storage> stored(app::PageContext& context) {
  // Null when the settings are not storage-backed, so callers have to test the result.
  auto* settings = dynamic_cast<app::StorageSettings*>(context.services.storage.get());
  return settings != nullptr ? settings->storage() : nullptr;
}

}  // namespace

app::PageRegistry page_registry(HostServices host) {
  app::PageRegistry pages;
  // One sleeper serves the login page, the update button and the update dialog.
  auto sleeper = std::make_shared<async::SteadySleeper>();
  // Taken at start-up: the kernel turns arrival stamps on a moment after they are first asked for.
  auto stamps = platform::system_datagram_stamps();
  // The page factories keep this address, so the opener must outlive the registry and the pages
  // made from it.
  auto* opener = &host.opener;
  auto web_base = web_base_url();
  std::shared_ptr<platform::Autostart> autostart = session_autostart();
  // The address is fixed when the registry is made, while the factory body runs once a page
  // context exists. That context must already carry an API client, as it is dereferenced here.
  pages.add(app::Route::LoginPage,
            components::login_page([sleeper, opener, url = web_base + "/login"](app::PageContext& context) {
              // The one client of the run, so a sign-in's tokens reach every later call.
              auto api = std::make_shared<components::ClientLoginApi>(*context.services.api_client);
              return components::LoginDeps{api, sleeper, opener, url};
            }));
  // A route can hold several entries: Home receives this card and then the connection panel.
  pages.add(app::Route::Home, components::user_profile_card_page([opener, web_base](app::PageContext& context) {
              // The token callback keeps a share of the store and asks it on each call, so it sees
              // a token that changed after the card was built. Without a store it reports no
              // token.
              auto storage = stored(context);
              return components::ProfileCardDeps{
                  .api = std::make_shared<components::ClientProfileApi>(*context.services.api_client),
                  .opener = opener,
                  .web_base_url = web_base,
                  .access_token = [storage]() -> std::optional<std::string> {
                    return storage ? storage->access_token() : std::nullopt;
                  },
                  .now = {},
              };
            }));
  pages.add(app::Route::Home, components::connection_panel_page());
  // Each context gets its own UDP client, but they share the one stamps object taken above. The
  // default timeouts apply here; the environment's probe limit reaches only the connection
  // service.
  pages.add(app::Route::Servers, components::server_list_page([opener, web_base, stamps](app::PageContext& context) {
              return components::ServerListDeps{
                  .api = std::make_shared<components::ClientServerListApi>(*context.services.api_client),
                  .udp = std::make_shared<vpn::NetworkUdpClient>(vpn::UdpTimeouts{}, stamps),
                  .opener = opener,
                  .web_base_url = web_base,
              };
            }));
  // Elevation and dialogs are captured by reference and passed on as pointers, so both must
  // outlive the registry. The exit function and the autostart pointer are copied.
  pages.add(app::Route::SettingsPage,
            components::settings_page([&elevation = host.elevation, &dialogs = host.dialogs, exit = host.exit_process,
                                       autostart](app::PageContext& context) {
              return components::SettingsDeps{
                  .api = std::make_shared<components::ClientSettingsApi>(*context.services.api_client),
                  .elevation = &elevation,
                  .dialogs = &dialogs,
                  .core = vpn::process_core_library,
                  .exit_process = exit,
                  .autostart = autostart,
              };
            }));
  pages.add(app::Route::SettingsPage, components::connection_preferences_page());
  pages.add(app::Route::SettingsPage, components::password_dialog_page([](app::PageContext& context) {
              return std::make_shared<components::ClientPasswordApi>(*context.services.api_client);
            }));

  // The updater as the dialog and the button use it; restarting keeps the window where it is.
  auto updater_for = [window = host.window, arguments = host.restart_arguments](
                         app::PageContext& context) -> std::shared_ptr<components::Updater> {
    // With no update manager the result is null, and the button and the dialog receive that null
    // as their updater.
    auto manager = context.services.update_manager;
    if (!manager) return nullptr;
    auto settings = context.services.storage;
    // Does nothing unless both the window and the settings exist. It holds its own copies of both,
    // so it does not depend on the page context that built it.
    auto remember = [window, settings] {
      if (window && settings) app::remember_window_position(*window, *settings);
    };
    return std::make_shared<components::ManagerUpdater>(std::move(manager), std::move(remember), arguments);
  };
  pages.add(app::Route::SettingsPage,
            components::check_update_button_page([sleeper, updater_for](app::PageContext& context) {
              return components::CheckUpdateButtonDeps{updater_for(context), sleeper};
            }));
  // A program folder the user cannot write belongs to the system's package manager, which also
  // updates it; a per-user folder updates itself.
  std::optional<components::ManagedInstall> managed;
  // Decided once, when the registry is made. If the program's folder cannot be determined,
  // `managed` stays empty, just as for a writable folder.
  if (auto folder = platform::executable_dir(); folder && !platform::folder_is_writable(*folder)) {
    spdlog::info("Installation folder {} is not writable: updates come from the system's package manager",
                 folder->string());
    managed = components::ManagedInstall{web_base + "/download", opener};
  }
  // Copies the decision made above into the dependencies of each dialog it builds, together with
  // an updater made for that context.
  pages.add_resident(components::update_dialog_page([sleeper, updater_for, managed](app::PageContext& context) {
    components::UpdateDialogDeps deps{updater_for(context), sleeper};
    deps.managed = managed;
    return deps;
  }));
  return pages;
}

}  // namespace kestrune::wiring
