#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "app/store.hpp"
#include "i18n/translations.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace kestrune::app {

// What the tray menu shows.
struct TrayState {
  std::optional<std::string> account;
  std::optional<std::string> plan;
  std::optional<std::string> server;
  bool window_visible = false;
  bool operator==(const TrayState&) const = default;
};

// The plan's name by level, untranslated; absent for an unknown level.
std::optional<std::string_view> plan_name(std::int64_t level);

// Status lines, then show/hide and exit.
platform::TrayMenu build_tray_menu(const TrayState& state, const i18n::Translations& texts);

// The tray's view of the shared values: profile, connection and window visibility.
TrayState tray_state_from(const Store& store);

// The drawn 32 × 32 stand-in for an icon that cannot be decoded: a green disc.
platform::Rgba replacement_icon();

struct TrayControllerConfig {
  Store& store;
  platform::Window* window = nullptr;
  Settings& settings;
  // The table of the platform's language; the tray never follows the settings language.
  std::function<i18n::Translations()> system_texts;
  // Ends the process with code 0 at once, without stopping the tunnel.
  std::function<void()> exit;
};

// Keeps the tray menu in step with the shared values and performs its actions.
// Lives on the app thread.
class TrayController {
 public:
  explicit TrayController(TrayControllerConfig config);
  ~TrayController();
  TrayController(const TrayController&) = delete;
  TrayController& operator=(const TrayController&) = delete;

  // The icon once it exists; until then refreshes only update the tray state.
  void attach(platform::Tray* tray);
  void refresh();
  void handle_menu_event(std::string_view id);
  TrayState state() const;

 private:
  TrayControllerConfig config_;
  platform::Tray* tray_ = nullptr;
  std::uint64_t watch_ = 0;
  mutable std::shared_mutex mutex_;
  TrayState state_;
};

}  // namespace kestrune::app
