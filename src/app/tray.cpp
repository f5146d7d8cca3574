/*
 * Keeps the tray menu matching the store and carries out its clicks. A change in a watched slice
 * runs refresh, which condenses the store into a TrayState, keeps that copy under the mutex and,
 * when a tray is attached, builds the whole menu anew from it. A click comes back as an item id,
 * which handle_menu_event turns into calls on the window, the settings and the store. The
 * controller must not outlive the store, since its destructor unsubscribes there.
 */
#include "app/tray.hpp"

#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "log/log.hpp"

namespace kestrune::app {
namespace {

using platform::TrayMenuItem;

TrayMenuItem status_line(std::string label) {
  // Disabled and without an id, so it matches no branch of handle_menu_event.
  return {.kind = TrayMenuItem::Kind::Item, .id = "", .label = std::move(label), .enabled = false};
}
TrayMenuItem separator() { return {.kind = TrayMenuItem::Kind::Separator, .id = "", .label = "", .enabled = false}; }
TrayMenuItem action(std::string id, std::string_view label) {
  return {.kind = TrayMenuItem::Kind::Item, .id = std::move(id), .label = std::string(label), .enabled = true};
}

}  // namespace

std::optional<std::string_view> plan_name(std::int64_t level) {
  switch (level) {
    case 1:
      return "Free";
    case 2:
      return "Basic";
    case 3:
      return "Plus";
    case 4:
      return "Ultimate";
    default:
      return std::nullopt;
  }
}

platform::TrayMenu build_tray_menu(const TrayState& state, const i18n::Translations& texts) {
  platform::TrayMenu menu;
  menu.push_back(status_line(fmt::format("👤 {}", state.account ? *state.account : texts.tray_not_logged_in())));
  if (state.plan) menu.push_back(status_line(fmt::format("🎫 {}", *state.plan)));
  menu.push_back(status_line(state.server ? fmt::format("{}{}", texts.tray_connected_prefix(), *state.server)
                                          : fmt::format("🌐 {}", texts.tray_not_connected())));
  menu.push_back(separator());
  // handle_menu_event compares against these literal ids; renaming one here alone leaves an item
  // that is logged but does nothing.
  menu.push_back(action("toggle_window", state.window_visible ? texts.tray_hide_window() : texts.tray_show_window()));
  menu.push_back(separator());
  menu.push_back(action("exit", texts.tray_exit()));
  return menu;
}

TrayState tray_state_from(const Store& store) {
  TrayState state;
  // In any other profile state both account and plan stay empty. An unknown plan level empties
  // only the plan, and build_tray_menu then drops that line.
  if (const auto* loaded = std::get_if<profile_state::Loaded>(&store.profile())) {
    state.account = loaded->profile.username;
    if (auto plan = plan_name(static_cast<std::int64_t>(loaded->profile.vpn.plan))) state.plan = std::string(*plan);
  }
  if (const auto* connected = std::get_if<vpn_state::Connected>(&store.vpn())) state.server = connected->server;
  state.window_visible = store.window_visible();
  return state;
}

platform::Rgba replacement_icon() {
  platform::Rgba icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double dx = x - 16.0, dy = y - 16.0;
      // Pixels outside radius 14 around (16, 16) keep their zero alpha. In column 16, row 2 gives
      // 14² = 196 and is skipped, while row 3 gives 169 and is painted.
      if (dx * dx + dy * dy >= 14.0 * 14.0) continue;
      auto* p = &icon.pixels[static_cast<std::size_t>(y * 32 + x) * 4];
      p[0] = 76;
      p[1] = 175;
      p[2] = 80;
      p[3] = 255;
    }
  }
  return icon;
}

TrayController::TrayController(TrayControllerConfig config) : config_(std::move(config)) {
  SliceSet on;
  on.set(static_cast<std::size_t>(Slice::Profile));
  on.set(static_cast<std::size_t>(Slice::Vpn));
  on.set(static_cast<std::size_t>(Slice::Window));
  watch_ = config_.store.watch(on, [this] { refresh(); });
}

// The callback captures this, so it has to be removed before the members go away.
TrayController::~TrayController() { config_.store.unsubscribe(watch_); }

void TrayController::attach(platform::Tray* tray) {
  // The tray is borrowed, not owned; passing null detaches it, because refresh then stops after
  // storing the state.
  tray_ = tray;
  refresh();
}

void TrayController::refresh() {
  auto next = tray_state_from(config_.store);
  {
    // Held only for the assignment: state() below takes the same non-recursive mutex, so calling
    // it inside this block would deadlock.
    std::unique_lock lock(mutex_);
    state_ = std::move(next);
  }
  if (tray_ == nullptr) return;
  tray_->set_menu(build_tray_menu(state(), config_.system_texts()));
}

TrayState TrayController::state() const {
  std::shared_lock lock(mutex_);
  return state_;
}

void TrayController::handle_menu_event(std::string_view id) {
  spdlog::debug("Tray menu event: id='{}'", id);
  if (id == "toggle_window") {
    // The window's own answer, not the flag: a title-bar close leaves the flag behind.
    if (config_.window != nullptr && config_.window->is_visible()) {
      spdlog::info("Action: Hide Window");
      config_.window->hide();
      config_.store.set_window_visible(false);
    } else {
      spdlog::info("Action: Show Window");
      // Without a window only the stored flag changes.
      if (config_.window != nullptr) {
        config_.window->show();
        config_.window->focus();
      }
      config_.store.set_window_visible(true);
    }
  } else if (id == "exit") {
    spdlog::info("Action: Exit Application");
    if (config_.window != nullptr) {
      // The position has to be saved before exit() is called, and the result of the save does not
      // hold up the exit.
      if (auto position = config_.window->outer_position()) {
        config_.settings.set_window_position({position->x, position->y});
        (void)config_.settings.save();
      }
    }
    config_.exit();
  }
}

}  // namespace kestrune::app
