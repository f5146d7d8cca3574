/*
 * Runs the settings page: commands from the view change the shared store and the persistent
 * storage, and the page publishes its own state as JSON. Mode and language changes set the store
 * first, so the interface follows at once, and are then recorded in storage and saved on the pool.
 * Turning on the tunnel or Global mode without elevated rights opens a prompt; `prompting_` holds
 * back other mode and port changes meanwhile, and a refusal restores the previous choice.
 * Coroutines may outlive the page, so those that use its members after a wait test the shared
 * `alive_` flag first.
 */
#include "components/settings/settings.hpp"

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "app/startup.hpp"
#include "async/blocking.hpp"
#include "build_config.hpp"
#include "components/password_dialog/password_dialog.hpp"
#include "components/settings/core_version.hpp"
#include "components/settings/launch_at_login.hpp"
#include "components/settings/port.hpp"
#include "i18n/translations.hpp"
#include "log/log.hpp"

namespace kestrune::components {
namespace {

using app::CommandError;
using nlohmann::json;
using storage::ConnectionMode;
using storage::ProxyMode;

std::expected<void, CommandError> invalid() { return std::unexpected(CommandError::InvalidArguments); }

}  // namespace

storage::Language language_from_option(std::string_view value) {
  using storage::Language;
  // A new language must be added to this list too, or its option falls through to System.
  for (auto language : {Language::System, Language::En, Language::ZhCN, Language::ZhTW, Language::Ja, Language::Ko}) {
    if (i18n::to_string(language) == value) return language;
  }
  return Language::System;
}

Settings::Settings(app::PageContext& context, SettingsDeps deps)
    : PageModel(context, "settings"), deps_(std::move(deps)) {
  // The field's text is held apart from the stored port, because it may be text that is no valid
  // port.
  port_text_ = std::to_string(store().proxy_mode().mixed_port);
  launch_at_login_ = context.services.storage->preferences().launch_at_login;
  add_commands();
  app::SliceSet on;
  // These two slices feed the published state: the profile decides `has_password`, the proxy mode
  // decides which switches are locked.
  on.set(static_cast<std::size_t>(app::Slice::Profile));
  on.set(static_cast<std::size_t>(app::Slice::ProxyMode));
  watch_ = store().watch(on, [this] { sync(); });
  // The watch reports later changes; this call publishes the first state.
  sync();

  auto core = deps_.core;
  spawn([this, alive = alive_, core]() -> asio::awaitable<void> {
    // A missing `core` function is treated like a failed load. The lambda uses its own copy of the
    // function, so the work on the pool does not touch the page.
    auto read = [core] { return core_version_text(core ? core() : std::unexpected(std::string("no core library"))); };
    auto text = co_await blocking(std::move(read));
    if (!*alive) co_return;
    core_version_ = std::move(text);
    sync();
  });
}

Settings::~Settings() {
  *alive_ = false;
  // The store outlives the page and its callback holds `this`, so the watch must end here.
  store().unsubscribe(watch_);
}

void Settings::add_commands() {
  // Wraps a member function as a command that accepts only an empty argument object.
  auto no_args = [this](void (Settings::*action)()) {
    return [this, action](const json& args) -> std::expected<void, CommandError> {
      if (!app::has_exactly(args, {})) return invalid();
      (this->*action)();
      return {};
    };
  };
  add_command("settings.toggle_system_proxy", no_args(&Settings::toggle_system_proxy));
  add_command("settings.toggle_local_proxy", no_args(&Settings::toggle_local_proxy));
  add_command("settings.logout", no_args(&Settings::logout));
  add_command("settings.edit_port", [this](const json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {"text"}) || !args["text"].is_string()) return invalid();
    edit_port(args["text"].get<std::string>());
    return {};
  });
  add_command("settings.set_connection_mode", [this](const json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {"mode"})) return invalid();
    // No type check is needed: a value that is not a string equals neither name and ends as
    // invalid.
    const auto& mode = args["mode"];
    if (mode == "Intelligent") {
      set_connection_mode(ConnectionMode::Intelligent);
    } else if (mode == "Global") {
      set_connection_mode(ConnectionMode::Global);
    } else {
      return invalid();
    }
    return {};
  });
  add_command("settings.set_launch_at_login", [this](const json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {"enabled"}) || !args["enabled"].is_boolean()) return invalid();
    set_launch_at_login(args["enabled"].get<bool>());
    return {};
  });
  add_command("settings.set_language", [this](const json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {"language"}) || !args["language"].is_string()) return invalid();
    // Unlike an unknown connection mode, an unknown language is not rejected but becomes System.
    set_language(language_from_option(args["language"].get_ref<const std::string&>()));
    return {};
  });
}

// Rebuilds the whole published state from the store and the members, so it has to be called after
// changing any member that appears in it.
void Settings::sync() {
  auto mode = store().proxy_mode();
  // The last mode that is on cannot be switched off; nothing changes while a prompt is open.
  json state{
      {"system_switch_disabled", prompting_ || (mode.tun_enabled && !mode.mixed_enabled)},
      {"local_switch_disabled", prompting_ || (mode.mixed_enabled && !mode.tun_enabled)},
      {"port_text", port_text_},
      {"version", std::string(build::version())},
      {"core_version", core_version_ ? json(*core_version_) : json(nullptr)},
      {"has_password", has_password(store().profile())},
      {"prompting", prompting_},
      {"launch_at_login", launch_at_login_},
      {"launch_at_login_disabled", !deps_.autostart || writing_autostart_},
  };
  publish(std::move(state));
}

void Settings::save_later() {
  auto settings = context().services.storage;
  spawn([this, settings]() -> asio::awaitable<void> {
    // A failed save is reported by the store itself; the interface keeps the choice.
    auto save = [settings] { (void)settings->save(); };
    co_await blocking(std::move(save));
  });
}

// Writes to storage only; callers set the live store themselves.
void Settings::store_proxy_mode(ProxyMode mode) {
  context().services.storage->set_proxy_mode(mode);
  save_later();
}

void Settings::toggle_system_proxy() {
  // A permission question is open: nothing else changes the modes until it is answered.
  if (prompting_) return;
  auto previous = store().proxy_mode();
  if (previous.tun_enabled && !previous.mixed_enabled) return;  // one mode always stays on
  auto next = previous;
  next.tun_enabled = !previous.tun_enabled;
  // Shown at once, but storage keeps the previous mode until the user agrees, so a refusal only
  // has to reset the store.
  store().set_proxy_mode(next);
  // Only switching the tunnel on needs rights. Switching it off, or running elevated already, is
  // stored without a question.
  if (!next.tun_enabled || (deps_.elevation && deps_.elevation->is_elevated())) {
    store_proxy_mode(next);
    return;
  }
  // Set before the task is spawned, so a further command already finds the switches locked.
  prompting_ = true;
  sync();
  spawn([this, alive = alive_, previous, next]() { return system_proxy_task(alive, previous, next); });
}

asio::awaitable<void> Settings::system_proxy_task(Alive alive, ProxyMode previous, ProxyMode next) {
  bool yes = co_await ask_elevation();
  if (!*alive) co_return;
  if (!yes) {
    end_prompt(alive);
    store().set_proxy_mode(previous);
    co_return;
  }
  if (keeps_running()) {
    // Taken before the wait, because the page may be gone when the authorisation ends; the store
    // is still there to be reset.
    auto& state = store();
    bool authorised = co_await authorise_helper(alive);
    if (!authorised) {
      // TUN stays off: the user was told why.
      state.set_proxy_mode(previous);
      co_return;
    }
    if (!*alive) co_return;
    store_proxy_mode(next);
    co_return;
  }
  // From here the process is to be replaced by an elevated copy, so the mode must be in storage
  // before save_and_restart writes it out.
  end_prompt(alive);
  context().services.storage->set_proxy_mode(next);
  co_await save_and_restart();
}

void Settings::toggle_local_proxy() {
  if (prompting_) return;
  auto mode = store().proxy_mode();
  // The mirror of the rule for the system proxy: with the tunnel off, the local proxy cannot be
  // switched off.
  if (mode.mixed_enabled && !mode.tun_enabled) return;
  mode.mixed_enabled = !mode.mixed_enabled;
  store().set_proxy_mode(mode);
  store_proxy_mode(mode);
}

void Settings::edit_port(std::string text) {
  if (prompting_) return;
  // Parsed before `text` is moved into the field below.
  auto port = parse_port(text);
  port_text_ = std::move(text);
  sync();
  // Text that is no port stays visible but is not stored. If "7000" is edited to "70000", the
  // field shows "70000" and the port remains 7000.
  if (!port) return;
  auto mode = store().proxy_mode();
  mode.mixed_port = *port;
  store().set_proxy_mode(mode);
  store_proxy_mode(mode);
}

void Settings::set_connection_mode(ConnectionMode mode) {
  if (prompting_) return;
  auto previous = store().connection_mode();
  store().set_connection_mode(mode);
  // Intelligent mode needs no rights, so it never opens the prompt.
  if (mode == ConnectionMode::Intelligent || (deps_.elevation && deps_.elevation->is_elevated())) {
    context().services.storage->set_connection_mode(mode);
    save_later();
    return;
  }
  prompting_ = true;
  sync();
  spawn([this, alive = alive_, previous]() { return connection_mode_task(alive, previous); });
}

asio::awaitable<void> Settings::connection_mode_task(Alive alive, ConnectionMode previous) {
  bool yes = co_await ask_elevation();
  if (!*alive) co_return;
  if (!yes) {
    end_prompt(alive);
    store().set_connection_mode(previous);
    co_return;
  }
  if (keeps_running()) {
    auto& state = store();
    bool authorised = co_await authorise_helper(alive);
    if (!authorised) {
      state.set_connection_mode(previous);
      co_return;
    }
    if (!*alive) co_return;
  } else {
    // authorise_helper ends the prompt itself, so only the restart path has to do it here.
    end_prompt(alive);
  }
  auto& settings = *context().services.storage;
  settings.set_connection_mode(ConnectionMode::Global);
  // Accepting Global mode here also turns the tunnel on. Starting from the stored proxy mode keeps
  // its other fields, such as the port.
  auto proxy = settings.snapshot().proxy_mode;
  proxy.tun_enabled = true;
  settings.set_proxy_mode(proxy);
  store().set_proxy_mode(proxy);
  // Both modes are recorded by now; a process that goes on only needs them saved, otherwise the
  // elevated copy takes over.
  if (keeps_running()) {
    save_later();
    co_return;
  }
  co_await save_and_restart();
}

asio::awaitable<bool> Settings::ask_elevation() {
  auto texts = i18n::translations(store().language());
  // The texts are copied into the lambda, so the pool thread reads neither the store nor the page.
  auto ask = [dialogs = deps_.dialogs, caption = std::string(texts.permission_needed_title()),
              message = std::string(texts.permission_needed_message()),
              confirm = std::string(texts.permission_restart())] {
    // Without native dialogs nobody can say Yes.
    return dialogs != nullptr && platform::request_elevation(*dialogs, caption, message, confirm);
  };
  co_return co_await blocking(std::move(ask));
}

void Settings::end_prompt(const Alive& alive) {
  // Callers may arrive here after a wait, when the members can already be gone.
  if (!*alive) return;
  prompting_ = false;
  sync();
}

// False without an elevation service too; save_and_restart then saves and leaves this process
// running.
bool Settings::keeps_running() const { return deps_.elevation != nullptr && !deps_.elevation->restarts_process(); }

asio::awaitable<bool> Settings::authorise_helper(Alive alive) {
  auto texts = i18n::translations(store().language());
  // The switches stay locked until the authorisation is over, which may take the user a while.
  auto work = [elevation = deps_.elevation, dialogs = deps_.dialogs,
               caption = std::string(texts.permission_needed_title()), texts] {
    auto authorised = elevation->restart_elevated();
    if (authorised) return true;
    if (dialogs != nullptr) {
      dialogs->show_warning(caption, std::string(app::elevation_failure_text(texts, authorised.error())));
    }
    return false;
  };
  bool authorised = co_await async::run_blocking(context().pool, std::move(work));
  end_prompt(alive);
  co_return authorised;
}

asio::awaitable<void> Settings::save_and_restart() {
  // Everything needed later is copied before the wait, and no member is read after it.
  auto settings = context().services.storage;
  auto elevation = deps_.elevation;
  auto exit_process = deps_.exit_process;
  auto pool = context().pool;
  // Stored first: the elevated copy starts from the new choice. Once it is started this process
  // ends, even if the page has gone meanwhile, so two copies never run.
  auto work = [settings, elevation] {
    (void)settings->save();
    return elevation != nullptr && elevation->restart_elevated().has_value();
  };
  bool restarted = co_await async::run_blocking(pool, std::move(work));
  // If the elevated copy did not start, this process stays, so the user is not left without the
  // application.
  if (restarted && exit_process) exit_process();
}

void Settings::set_language(storage::Language language) {
  store().set_language(language);
  context().services.storage->set_language(language);
  save_later();
  auto api = deps_.api;
  // Without an API the language is still applied and stored, just not sent to the service.
  if (!api) return;
  spawn([api, language]() -> asio::awaitable<void> { co_await api->update_language(language); });
}

void Settings::set_launch_at_login(bool enabled) {
  // A request during a running write is ignored, so two writes of the entry never overlap from
  // this page.
  if (!deps_.autostart || writing_autostart_ || enabled == launch_at_login_) return;
  launch_at_login_ = enabled;
  writing_autostart_ = true;
  sync();
  spawn([this, alive = alive_, enabled]() { return launch_at_login_task(alive, enabled); });
}

asio::awaitable<void> Settings::launch_at_login_task(Alive alive, bool enabled) {
  auto work = [autostart = deps_.autostart, settings = context().services.storage, enabled] {
    return apply_launch_at_login(*autostart, *settings, enabled);
  };
  auto applied = co_await blocking(std::move(work));
  // Logged before the page check, so a failure is recorded even when the page has gone.
  if (!applied) spdlog::error("Failed to update the autostart entry: {}", applied.error());
  if (!*alive) co_return;
  writing_autostart_ = false;
  // The switch shows what is really stored.
  if (!applied) launch_at_login_ = !enabled;
  sync();
}

void Settings::logout() {
  // The flag is not reset: the task ends by leaving this page, and repeated clicks until then do
  // nothing.
  if (logging_out_) return;
  logging_out_ = true;
  spawn([this]() { return logout_task(); });
}

asio::awaitable<void> Settings::logout_task() {
  // The store and router outlive the page; the sign-out completes even if the page went.
  auto& shared = store();
  auto& router = context().router;
  auto api = deps_.api;
  if (api) co_await api->logout();
  // Signed out before navigating, so the login page opens on a store that already says so.
  shared.set_auth(app::LoggedOut{});
  router.navigate(app::Route::LoginPage);
}

app::PageFactory settings_page(std::function<SettingsDeps(app::PageContext&)> deps) {
  // `deps` is called anew for each page built, with that page's context.
  return [deps = std::move(deps)](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    return std::make_unique<Settings>(context, deps(context));
  };
}

}  // namespace kestrune::components
