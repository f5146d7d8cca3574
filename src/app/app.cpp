/*
 * Builds the application's parts in dependency order, connects them and takes them down again.
 * Stored settings seed the shared Store, the router and page host work on top of it, and the frame
 * commands let the interface change route, window and theme. The first render restores the window
 * position and starts the update check. Work that may finish late holds a weak pointer to alive_
 * and gives up once the App is gone.
 */
#include "app/app.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "log/log.hpp"
#include "updater/update_manager.hpp"

namespace kestrune::app {
namespace {

StoreInit store_init(const storage::StorageData& data) {
  return StoreInit{
      .theme = data.theme,
      .language = data.language,
      .has_access_token = data.access_token.has_value(),
      .selected_server = data.last_server_id,
      .auto_select = data.auto_select_server,
      .connection_mode = data.connection_mode,
      .proxy_mode = data.proxy_mode,
  };
}

// Matching is exact, so "dark" is refused. A value that is not a string compares unequal to both
// names and needs no type check of its own.
std::optional<storage::Theme> theme_from_name(const nlohmann::json& value) {
  if (value == "Dark") return storage::Theme::Dark;
  if (value == "Light") return storage::Theme::Light;
  return std::nullopt;
}

}  // namespace

// The order matters: the store is seeded from the services' storage, the connection service is
// built with the store, and the page context takes the store, the router and the finished
// services.
App::App(AppConfig config) : config_(std::move(config)) {
  spdlog::info("[Startup] App component initializing...");
  services_ = build_app_state(config_.load_settings, config_.services);
  auto stored = services_.storage->snapshot();

  store_ = std::make_unique<Store>(store_init(stored), config_.app);
  if (config_.texts_for) {
    // Sets the texts for the stored language at once; the watch on the Language slice then
    // replaces them when the language changes.
    store_->set_texts(config_.texts_for(store_->language()));
    SliceSet on;
    on.set(static_cast<std::size_t>(Slice::Language));
    texts_watch_ = store_->watch(on, [this] { store_->set_texts(config_.texts_for(store_->language())); });
  }
  if (config_.services.connection) services_.connection = config_.services.connection(services_, *store_, config_.app);
  router_ = std::make_unique<Router>(*store_);
  router_->navigate(Route::Home);
  add_frame_commands();
  page_context_.emplace(PageContext{*store_, *router_, commands_, config_.app, config_.pool, services_});
  page_host_ = std::make_unique<PageHost>(*page_context_, config_.pages);

  // Kept from the start-up snapshot, because the window is not moved until the first render.
  saved_position_ = stored.window_position;
  if (!config_.first_render_from_view) {
    // Posted rather than called, so the constructor and its caller finish first. If start_app
    // drops the App because of a startup error, the weak pointer has expired by the time this runs
    // and nothing happens.
    asio::post(config_.app, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) on_first_render();
    });
  }
}

std::expected<std::unique_ptr<App>, std::string> start_app(AppConfig config) {
  auto app = std::make_unique<App>(std::move(config));
  // The constructor runs to its end even when a service could not be built, so the error is looked
  // up afterwards. Returning it destroys the half-usable App.
  if (auto error = app->services().startup_error) {
    spdlog::error("{}", *error);
    return std::unexpected(*error);
  }
  return app;
}

void App::on_first_render() {
  if (mounted_) return;
  mounted_ = true;
  spdlog::info("[Startup] App component mounted");
  // Without a window just the position restore is skipped; the update check still runs.
  if (config_.window) restore_window_position(saved_position_, *config_.window);
  start_update_check();
}

void App::start_update_check() {
  if (!services_.update_manager) return;
  auto manager = services_.update_manager;
  auto alive = std::weak_ptr<bool>(alive_);
  // Captures the manager by value, because `this` may be gone when the coroutine resumes. For the
  // same reason, members may be touched only after the alive check that follows the co_await.
  auto task = [this, manager, alive]() -> asio::awaitable<void> {
    auto found = co_await updater::run_startup_check(*manager);
    // Only an available update touches the interface; the state stays Idle otherwise.
    if (!found || alive.expired()) co_return;
    store_->set_update(std::move(found->state));
    store_->set_pending_update(std::move(found->data));
  };
  // Runs on the app executor, so the store is changed on the app thread. co_spawn keeps the lambda
  // and its captures until the coroutine ends.
  asio::co_spawn(config_.app, std::move(task), asio::detached);
}

// Members would otherwise go in reverse order of declaration. The explicit steps stop late
// callbacks first, then release the pages, the connection and the commands while the store they
// work with still exists.
App::~App() {
  alive_.reset();
  page_host_.reset();
  // It writes the shared values, which go before the services do.
  services_.connection.reset();
  frame_commands_.clear();
  store_->unsubscribe(texts_watch_);
}

void App::add(std::string name, CommandHandler handler) {
  auto registration = commands_.add(std::move(name), std::move(handler));
  // The registrations are kept so that the destructor can release the handlers, which capture
  // `this`, at a chosen moment.
  if (registration) frame_commands_.push_back(std::move(*registration));
}

// Each handler checks its arguments before acting, so a malformed call returns InvalidArguments
// and changes nothing. Window commands succeed without effect when there is no window.
void App::add_frame_commands() {
  add("router.navigate", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    // The key check has to come first: indexing a const JSON object with a missing key is
    // undefined behaviour, and `||` stops before that.
    if (!has_exactly(args, {"path"}) || !args["path"].is_string())
      return std::unexpected(CommandError::InvalidArguments);
    return router_->navigate(args["path"].get_ref<const std::string&>());
  });
  add("window.minimize", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
    if (config_.window) config_.window->minimize();
    return {};
  });
  // The title bar's close: hides the window; the position is not stored on this path.
  add("window.close", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
    if (config_.window) config_.window->request_close();
    return {};
  });
  add("settings.set_theme", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!has_exactly(args, {"theme"})) return std::unexpected(CommandError::InvalidArguments);
    auto theme = theme_from_name(args["theme"]);
    if (!theme) return std::unexpected(CommandError::InvalidArguments);
    store_->set_theme(*theme);
    services_.storage->set_theme(*theme);
    (void)services_.storage->save();  // the interface keeps the choice even when the file cannot be written
    return {};
  });
}

// Focus counts only while the window is visible. If a hidden window reports a gain, it is not
// shown and window_focused_ stays false; a visible window that loses focus still counts as visible
// in the store.
void App::on_focus_changed(bool gained) {
  if (!config_.window) return;
  bool visible = config_.window->is_visible();
  window_focused_ = visible && gained;
  if (visible && gained) {
    config_.window->show();
    config_.window->focus();
  }
  store_->set_window_visible(visible);
}

// The position is saved before the close request goes out. The store is told false outright, since
// the window has not yet been asked to close and could still report itself visible.
void App::on_close_requested() {
  if (!config_.window) return;
  remember_window_position(*config_.window, *services_.storage);
  window_focused_ = false;
  store_->set_window_visible(false);
  config_.window->request_close();
}

// When the window has no position to give, the settings are neither changed nor saved.
void remember_window_position(const platform::Window& window, Settings& settings) {
  if (auto position = window.outer_position()) {
    settings.set_window_position({position->x, position->y});
    (void)settings.save();
  }
}

void restore_window_position(std::optional<std::pair<std::int32_t, std::int32_t>> saved, platform::Window& window) {
  if (!saved) return;
  platform::Point point{saved->first, saved->second};
  // Just the saved point is tested, not the whole window. If it was (2500, 100) on a second
  // monitor that is now unplugged, no monitor contains it, the window stays where it is and the
  // warning below is logged.
  for (const auto& monitor : window.monitors()) {
    if (!monitor.contains(point)) continue;
    window.move_to(point);
    // A window started hidden keeps the place for when it is shown, without being raised now.
    if (window.is_visible()) window.focus();
    spdlog::info("Restored window position: ({}, {})", point.x, point.y);
    return;
  }
  spdlog::warn("Saved window position ({}, {}) is not visible, using default", point.x, point.y);
}

}  // namespace kestrune::app
