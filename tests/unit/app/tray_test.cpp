/*
 * Checks the tray menu at two levels: as a pure function from state to menu items, and through a
 * controller that rebuilds it when the store changes. Controller tests write to the store or send
 * a menu identifier, end the turn, then read what the scripted tray and window recorded. The
 * controller must be attached to the tray before any menu reaches it; unattached, it keeps only
 * its state. A separate test checks the pixels of the drawn replacement icon.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "app/tray.hpp"
#include "platform/testing/scripted_platform.hpp"
#include "platform/testing/scripted_window.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace kestrune;
using app::TrayState;
using platform::TrayMenu;
using platform::TrayMenuItem;

// Used for every expected label, although the fixture's store is set to Korean.
const i18n::Translations english = i18n::translations(storage::Language::En);

// The labels of a menu, separators as "---".
std::vector<std::string> labels(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) out.push_back(item.kind == TrayMenuItem::Kind::Separator ? "---" : item.label);
  return out;
}

api::models::ProfileResponseModel profile(const std::string& name, api::models::Plan plan) {
  api::models::ProfileResponseModel out;
  out.id = 7;
  out.username = name;
  out.vpn.plan = plan;
  return out;
}

TEST(TrayMenu, ShowsAccountPlanConnectionThenTheTwoActions) {
  struct Case {
    const char* name;
    TrayState state;
    std::vector<std::string> expected;
  };
  // Without a plan its line is left out rather than shown empty, so the menu has six entries
  // instead of seven and the window item moves from index 4 to index 3. Later tests index by this
  // rule.
  const std::vector<Case> cases{
      {"signed in and connected",
       {"alice", "Plus", "Tokyo 2", true},
       {"👤 alice", "🎫 Plus", "Connected: Tokyo 2", "---", "Hide Window", "---", "Exit"}},
      {"nothing loaded yet",
       {std::nullopt, std::nullopt, std::nullopt, false},
       {"👤 Not logged in", "🌐 Not connected", "---", "Show Window", "---", "Exit"}},
      {"signed in, not connected",
       {"bob", "Free", std::nullopt, false},
       {"👤 bob", "🎫 Free", "🌐 Not connected", "---", "Show Window", "---", "Exit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto menu = app::build_tray_menu(c.state, english);
    EXPECT_EQ(labels(menu), c.expected);
    // Only the two actions are enabled, and only they carry identifiers.
    for (const auto& item : menu) {
      // Separators count as non-actions too, so they must be disabled and have an empty
      // identifier.
      bool is_action = item.id == "toggle_window" || item.id == "exit";
      EXPECT_EQ(item.enabled, is_action) << item.label;
      if (!is_action) {
        EXPECT_TRUE(item.id.empty()) << item.label;
      }
    }
  }
}

TEST(TrayMenu, PlanNamesFollowTheLevelAndUnknownLevelsHaveNone) {
  EXPECT_EQ(app::plan_name(1), "Free");
  EXPECT_EQ(app::plan_name(2), "Basic");
  EXPECT_EQ(app::plan_name(3), "Plus");
  EXPECT_EQ(app::plan_name(4), "Ultimate");
  // The neighbours just outside the range 1 to 4 give no name rather than the nearest one.
  EXPECT_EQ(app::plan_name(0), std::nullopt);
  EXPECT_EQ(app::plan_name(5), std::nullopt);
}

TEST(TrayIcon, TheReplacementIsAGreenDiscOfRadiusFourteen) {
  auto icon = app::replacement_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // Pixels are stored row by row, four bytes each in red, green, blue, alpha order. Pixel (16, 3)
  // starts at byte (3 * 32 + 16) * 4 = 448.
  auto pixel = [&](int x, int y) {
    const auto* p = &icon.pixels[static_cast<std::size_t>(y * 32 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const std::vector<int> green{76, 175, 80, 255}, clear{0, 0, 0, 0};
  EXPECT_EQ(pixel(16, 16), green);
  // Distances are measured from (16, 16) and the edge is exclusive: 13 is painted, 14 is not. The
  // same pair is checked horizontally below to catch swapped axes.
  EXPECT_EQ(pixel(16, 3), green);  // distance 13
  EXPECT_EQ(pixel(16, 2), clear);  // distance 14 is outside
  EXPECT_EQ(pixel(0, 0), clear);
  EXPECT_EQ(pixel(30, 16), clear);  // distance 14
  EXPECT_EQ(pixel(29, 16), green);
}

class TrayControllerTest : public ::testing::Test {
 protected:
  void end_turn() {
    io.poll();
    io.restart();
  }
  // Builds and attaches the controller on first use, so a test can prepare the window or store
  // beforehand. Later calls return the same one.
  app::TrayController& controller() {
    if (!controller_) {
      controller_ = std::make_unique<app::TrayController>(app::TrayControllerConfig{
          .store = store,
          .window = &window,
          .settings = settings,
          .system_texts = [] { return english; },
          .exit = [this] { ++exits; },
      });
      controller_->attach(&tray);
    }
    return *controller_;
  }

  asio::io_context io;
  static app::StoreInit korean_pages() {
    app::StoreInit init;
    init.language = storage::Language::Ko;
    return init;
  }
  app::Store store{korean_pages(), io.get_executor()};
  platform::testing::ScriptedWindow window;
  platform::testing::ScriptedTray tray;
  app::MemorySettings settings;
  int exits = 0;
  // Declared after the store, window, tray and settings it refers to, so it is destroyed before
  // them.
  std::unique_ptr<app::TrayController> controller_;
  kestrune::testing::LogCapture log;
};

TEST_F(TrayControllerTest, TheMenuFollowsProfileConnectionAndVisibilityInThePlatformLanguage) {
  // Called for its side effect: the controller has to be attached before the writes below for the
  // tray to receive a menu.
  controller();
  store.set_profile(app::profile_state::Loaded{profile("alice", api::models::Plan::Plus)});
  store.set_vpn(app::vpn_state::Connected{"Tokyo 2", 9});
  end_turn();

  ASSERT_FALSE(tray.menus.empty());
  EXPECT_EQ(labels(tray.menus.back()),
            (std::vector<std::string>{"👤 alice", "🎫 Plus", "Connected: Tokyo 2", "---", "Hide Window", "---", "Exit"}));

  // Disconnecting already counts as not connected. The profile is still loaded, so the connection
  // line is at index 2 and the window item at index 4.
  store.set_vpn(app::vpn_state::Disconnecting{});
  store.set_window_visible(false);
  end_turn();
  EXPECT_EQ(labels(tray.menus.back())[2], "🌐 Not connected");
  EXPECT_EQ(labels(tray.menus.back())[4], "Show Window");
}

TEST_F(TrayControllerTest, WithoutAnIconRefreshesKeepOnlyTheState) {
  app::TrayController bare(
      {.store = store, .window = &window, .settings = settings, .system_texts = [] { return english; }, .exit = [] {}});
  // The refresh still runs without a tray and turns the plan level into its name; only the
  // handover of a menu is skipped.
  store.set_profile(app::profile_state::Loaded{profile("carol", api::models::Plan::Ultimate)});
  end_turn();
  EXPECT_EQ(bare.state().plan, "Ultimate");
  EXPECT_TRUE(tray.menus.empty());
}

TEST_F(TrayControllerTest, ToggleAsksTheWindowItselfAndRelabelsTheItem) {
  controller();
  // A title-bar close hid the window but left the flag true.
  window.visible = false;
  // Going by the store's flag, which is still true, this would hide the window again. The
  // controller asks the window, finds it hidden and shows it.
  controller().handle_menu_event("toggle_window");
  end_turn();
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(log.has(spdlog::level::info, "Action: Show Window"));

  controller().handle_menu_event("toggle_window");
  end_turn();
  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(store.window_visible());
  // No profile is loaded here, so there is no plan line and the window item is at index 3.
  EXPECT_EQ(labels(tray.menus.back())[3], "Show Window");

  controller().handle_menu_event("toggle_window");
  end_turn();
  EXPECT_TRUE(store.window_visible());
  EXPECT_EQ(labels(tray.menus.back())[3], "Hide Window");
  // Showing also brings the window to the front, hence two calls for each show and one for each
  // hide.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus", "hide", "show", "focus"}));
}

TEST_F(TrayControllerTest, ExitStoresThePositionWhenItCanBeReadThenEnds) {
  // The negative coordinate, as on a screen above the main one, must be stored unchanged.
  window.position = platform::Point{120, -40};
  controller().handle_menu_event("exit");
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(settings.saves(), 1);
  EXPECT_EQ(settings.saved().window_position, (std::pair<std::int32_t, std::int32_t>{120, -40}));
  EXPECT_TRUE(log.has(spdlog::level::info, "Action: Exit Application"));

  // With no readable position nothing is saved, so the save count stays at 1, but exit is still
  // called.
  window.position.reset();
  controller().handle_menu_event("exit");
  EXPECT_EQ(exits, 2);
  EXPECT_EQ(settings.saves(), 1);
}

TEST_F(TrayControllerTest, StatusLinesAndUnknownIdentifiersDoNothing) {
  controller();
  // Identifiers are matched whole. The empty one is what status lines and separators carry; "Exit"
  // is a label and "toggle" only the start of an identifier.
  for (const char* id : {"", "👤 alice", "Exit", "toggle"}) controller().handle_menu_event(id);
  end_turn();
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(exits, 0);
}

}  // namespace
