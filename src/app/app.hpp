#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/page_model.hpp"
#include "app/router.hpp"
#include "app/store.hpp"
#include "platform/window.hpp"
#include "storage/storage_data.hpp"
#include "updater/manifest.hpp"

namespace kestrune::app {

// The texts of a language as a key → text object.
using TextsProvider = std::function<nlohmann::json(storage::Language)>;

struct AppConfig {
  asio::any_io_executor app;   // the app thread
  asio::any_io_executor pool;  // blocking work
  SettingsLoader load_settings;
  ServiceBuilders services;
  platform::Window* window = nullptr;
  TextsProvider texts_for;  // empty: no texts published
  PageRegistry pages;
  // The host reports when the view has drawn its first frame (the desktop window); otherwise
  // the mount step follows the first published turn.
  bool first_render_from_view = false;
};

// The root of the application: services, shared values, router, frame commands and the
// page models of the current route. Everything here runs on the app thread.
class App {
 public:
  explicit App(AppConfig config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Store& store() { return *store_; }
  Router& router() { return *router_; }
  CommandRegistry& commands() { return commands_; }
  AppState& services() { return services_; }
  const PageHost& pages() const { return *page_host_; }

  // Window events from the desktop host.
  void on_focus_changed(bool gained);
  void on_close_requested();
  // The window is shown and has the keyboard focus.
  bool window_focused() const { return window_focused_; }

  // The first render: the mount line, the window-position restore and the start-up update
  // check, once; later calls do nothing.
  void on_first_render();

 private:
  void add_frame_commands();
  void start_update_check();
  void add(std::string name, CommandHandler handler);

  AppConfig config_;
  AppState services_;
  std::unique_ptr<Store> store_;
  CommandRegistry commands_;
  std::unique_ptr<Router> router_;
  std::optional<PageContext> page_context_;
  std::vector<CommandRegistration> frame_commands_;
  std::uint64_t texts_watch_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<PageHost> page_host_;
  std::optional<std::pair<std::int32_t, std::int32_t>> saved_position_;
  bool mounted_ = false;
  bool window_focused_ = false;
};

// The application, or the error that ends start-up when one of its services could not be built
// ("Failed to create UpdateManager"). Every host starts the application through here.
std::expected<std::unique_ptr<App>, std::string> start_app(AppConfig config);

// Stores the window's outer position in the settings and saves them (a failed save is ignored).
void remember_window_position(const platform::Window& window, Settings& settings);

// Moves the window to the saved position when a monitor shows that point.
void restore_window_position(std::optional<std::pair<std::int32_t, std::int32_t>> saved, platform::Window& window);

}  // namespace kestrune::app
