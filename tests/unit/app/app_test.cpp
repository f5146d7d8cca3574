#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "platform/testing/scripted_window.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace kestrune::app;
using kestrune::platform::Monitor;
using kestrune::platform::Point;
using kestrune::platform::testing::ScriptedWindow;
using kestrune::storage::StorageData;
using kestrune::storage::Theme;
using nlohmann::json;
using namespace std::chrono_literals;

// A page model for the servers route: publishes a counter, answers "probe.ping" and runs a
// once-a-millisecond loop until it is cancelled.
struct Probe {
  // These values live outside the page model so that they can still be read after the model is
  // destroyed.
  int models_alive = 0;
  int loop_ticks = 0;
  bool loop_unwound = false;
  bool blocking_returned_to_model = false;
};

// Each construction starts from zero pings, so the published counter tells a fresh model from one
// that was kept. The model holds only a reference to the probe, which must outlive it and its
// tasks.
class ProbePage final : public PageModel {
 public:
  ProbePage(PageContext& context, Probe& probe) : PageModel(context, "probe"), probe_(probe) {
    ++probe_.models_alive;
    publish({{"pings", 0}});
    // The command is registered by the model and goes away with it: after navigation the same name
    // is answered with UnknownCommand.
    add_command("probe.ping", [this](const json&) -> std::expected<void, CommandError> {
      publish({{"pings", ++pings_}});
      return {};
    });
    // This task has no exit of its own. When it is cancelled, the pending wait throws out of the
    // coroutine, and destroying the locals records the unwinding.
    spawn([this]() -> asio::awaitable<void> {
      struct Unwind {
        bool& flag;
        // Runs however the coroutine ends. The flag refers to the probe and not to the page, so
        // writing it is valid after the model's destruction.
        ~Unwind() { flag = true; }
      } unwind{probe_.loop_unwound};
      Probe& probe = probe_;  // the loop's frame may outlive the model; keep what the unwinding needs
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (;;) {
        timer.expires_after(1ms);
        co_await timer.async_wait(asio::use_awaitable);
        ++probe.loop_ticks;
      }
    });
    // The sleep runs on the pool, and the line after it would run back on the app's loop. The 50
    // ms leave a test time to navigate away first, in which case the flag must stay false.
    spawn([this]() -> asio::awaitable<void> {
      co_await blocking([] { std::this_thread::sleep_for(50ms); });
      probe_.blocking_returned_to_model = true;
    });
  }
  ~ProbePage() override { --probe_.models_alive; }

 private:
  Probe& probe_;
  int pings_ = 0;
};

// Handlers on the io context run only when a test polls or runs it, so each test decides when
// queued work happens. The pool's two threads run by themselves.
struct AppFixture : ::testing::Test {
  asio::io_context io;
  asio::thread_pool pool{2};
  ScriptedWindow window;
  std::shared_ptr<MemorySettings> settings;
  Probe probe;
  std::unique_ptr<App> app;
  std::vector<json> patches;

  // The settings object is shared with the App so that tests can inspect what was saved. The
  // listener is attached only once the App exists, and one turn is then run to let start-up work
  // finish. Tests that count patches clear the vector after this call.
  void start(StorageData stored = {}, bool first_render_from_view = false) {
    settings = std::make_shared<MemorySettings>(std::move(stored));
    AppConfig config{.app = io.get_executor(),
                     .pool = pool.get_executor(),
                     .load_settings = [this] { return settings; },
                     .services = {},
                     .window = &window,
                     .texts_for =
                         [](kestrune::storage::Language language) {
                           return json{{"nav_home", language == kestrune::storage::Language::Ja ? "ホーム" : "Home"}};
                         },
                     .pages = {},
                     .first_render_from_view = first_render_from_view};
    // Servers is the only route given a page here, so navigating anywhere else leaves the pages
    // slice empty.
    config.pages.add(Route::Servers,
                     [this](PageContext& context) { return std::make_unique<ProbePage>(context, probe); });
    app = std::make_unique<App>(std::move(config));
    app->store().listen([this](const json& patch) { patches.push_back(patch); });
    end_turn();
  }
  // Polling runs what is ready without waiting for timers. The restart is needed because an io
  // context that runs out of work stops, and later polls would then return at once without running
  // anything.
  void end_turn() {
    io.poll();
    io.restart();
  }
  // The result is known as soon as dispatch returns. The turn is ended before handing it back so
  // that callers can check state and patches straight away.
  std::expected<void, CommandError> command(std::string_view name, const json& args) {
    auto result = app->commands().dispatch(name, args);
    end_turn();
    return result;
  }
  StorageData signed_in() {
    StorageData data;
    data.access_token = "stored-token";
    return data;
  }
  // The App goes first, which cancels its tasks while the loop and the pool still exist. Joining
  // then waits for a blocking job that is still asleep, and the last run lets its completion and
  // the cancelled waits be handled.
  void TearDown() override {
    app.reset();
    pool.join();
    io.run_for(2s);  // lets cancelled tasks unwind; a task that never ends must not hang the suite
  }
};

TEST_F(AppFixture, BuildsItsServicesInOrderWithTheStartupLogLines) {
  // The capture must exist before start(), since the lines under test are written during
  // construction and the first turn.
  kestrune::testing::LogCapture log;
  start();
  std::vector<std::string> prefixes = {"[Startup] App component initializing...",
                                       "[State] Starting AppState initialization...", "[State] Storage initialized (",
                                       "[Startup] App component mounted"};
  auto lines = log.lines();
  // Later lines are allowed, but these four must come first and in this order. The size check also
  // guards the indexing below.
  ASSERT_GE(lines.size(), prefixes.size());
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_TRUE(lines[i].text.starts_with(prefixes[i])) << lines[i].text;
    EXPECT_EQ(lines[i].level, spdlog::level::info);
  }
  // Together with the prefix this fixes the text around the duration and leaves the number open.
  EXPECT_TRUE(lines[2].text.ends_with("ms)"));
}

TEST_F(AppFixture, AHostThatReportsTheFirstFrameDelaysTheMountStepUntilThenAndRunsItOnce) {
  kestrune::testing::LogCapture log;
  // The saved point 300,200 lies on this monitor, so the mount step has a visible effect: a move
  // followed by focus.
  window.monitor_list = {Monitor{0, 0, 1920, 1080}};
  StorageData stored;
  stored.window_position = std::pair<std::int32_t, std::int32_t>{300, 200};
  // With the flag set, even the turn that start() runs must not mount. The two checks below
  // confirm that nothing was logged or moved yet.
  start(stored, true);
  EXPECT_FALSE(log.has(spdlog::level::info, "[Startup] App component mounted"));
  EXPECT_TRUE(window.calls.empty());

  app->on_first_render();
  // Calls the hook again before the loop has turned, so the repeat has to be ignored even while
  // the first may still be pending.
  app->on_first_render();
  end_turn();
  auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& l) { return l.text == "[Startup] App component mounted"; }),
            1);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"move_to(300,200)", "focus"}));
}

TEST_F(AppFixture, WithoutAStoredTokenTheFirstPageIsLogin) {
  start();
  EXPECT_EQ(app->store().whole_state()["route"], "/login");
  EXPECT_EQ(app->store().whole_state()["auth"], json({{"state", "LoggedOut"}}));
}

TEST_F(AppFixture, WithAStoredTokenTheFirstPageIsHomeSignedInWithoutAName) {
  start(signed_in());
  auto state = app->store().whole_state();
  EXPECT_EQ(state["route"], "/");
  // The stored token alone counts as signed in. The name is empty and the id is the string "0",
  // not a number.
  EXPECT_EQ(state["auth"], json({{"state", "LoggedIn"}, {"username", ""}, {"user_id", "0"}}));
  EXPECT_EQ(state["texts"], json({{"nav_home", "Home"}}));
}

TEST_F(AppFixture, FrameCommandsValidateTheirArgumentsAndChangeNothingWhenRefused) {
  start(signed_in());
  struct Case {
    std::string_view name;
    json args;
    // The loop below dereferences this without a check, so each row must set it.
    std::optional<CommandError> error;
  };
  // The rows separate malformed arguments from well-formed ones that name nothing known: "/admin"
  // has the right shape but no route. Extra keys are refused as well as missing ones, null and
  // arrays do not stand in for an empty object, and theme names are case-sensitive, so "light"
  // fails where "Light" is accepted. The last row fails on the command's name, whatever its
  // arguments.
  const Case refused[] = {
      {"router.navigate", json::object(), CommandError::InvalidArguments},
      {"router.navigate", {{"path", 3}}, CommandError::InvalidArguments},
      {"router.navigate", {{"path", "/servers"}, {"extra", 1}}, CommandError::InvalidArguments},
      {"router.navigate", {{"path", "/admin"}}, CommandError::UnknownRoute},
      {"router.navigate", json::array(), CommandError::InvalidArguments},
      {"window.minimize", {{"now", true}}, CommandError::InvalidArguments},
      {"window.close", nullptr, CommandError::InvalidArguments},
      {"settings.set_theme", {{"theme", "light"}}, CommandError::InvalidArguments},
      {"settings.set_theme", {{"theme", 1}}, CommandError::InvalidArguments},
      {"settings.set_theme", json::object(), CommandError::InvalidArguments},
      {"settings.set_language", {{"language", "Ja"}}, CommandError::UnknownCommand},
  };
  // Taken after start-up, so any difference afterwards comes from a refused command.
  auto before = app->store().whole_state();
  patches.clear();
  for (const auto& c : refused) {
    auto result = command(c.name, c.args);
    ASSERT_FALSE(result.has_value()) << c.name << " " << c.args.dump();
    EXPECT_EQ(result.error(), *c.error) << c.name << " " << c.args.dump();
  }
  EXPECT_EQ(app->store().whole_state(), before);
  EXPECT_TRUE(patches.empty());
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(settings->saves(), 0);
}

TEST_F(AppFixture, ThemeCommandChangesOnlyTheThemeSliceAndSavesTheChoice) {
  start(signed_in());
  patches.clear();
  ASSERT_TRUE(command("settings.set_theme", {{"theme", "Light"}}).has_value());
  ASSERT_EQ(patches.size(), 1u);
  // Comparing the whole patch shows that no other slice was sent along with the theme.
  EXPECT_EQ(patches[0], json({{"theme", "Light"}}));
  EXPECT_EQ(settings->saved().theme, Theme::Light);
}

TEST_F(AppFixture, TitleBarCommandsMinimiseAndHideWithoutStoringThePosition) {
  start(signed_in());
  window.position = Point{10, 20};
  ASSERT_TRUE(command("window.minimize", json::object()).has_value());
  // The title bar's close goes through request_close, which hides the window but saves nothing,
  // although a position is available.
  ASSERT_TRUE(command("window.close", json::object()).has_value());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "request_close"}));
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(settings->saves(), 0);
  EXPECT_EQ(app->store().whole_state()["window"], json({{"visible", true}})) << "the flag follows the next focus event";
  // The handler reads the window's real visibility, which is already false, and that is what
  // brings the store's flag up to date.
  app->on_focus_changed(false);
  end_turn();
  EXPECT_EQ(app->store().whole_state()["window"], json({{"visible", false}}));
}

TEST_F(AppFixture, SystemCloseRequestStoresThePositionAndHides) {
  start(signed_in());
  // A negative x is an ordinary position on a monitor left of the main one and must be stored
  // unchanged.
  window.position = Point{-1200, 40};
  app->on_close_requested();
  end_turn();
  EXPECT_EQ(settings->saved().window_position, std::make_pair(-1200, 40));
  EXPECT_FALSE(window.visible);
  // Unlike the title bar command, this path updates the flag without waiting for a focus event.
  EXPECT_EQ(app->store().whole_state()["window"], json({{"visible", false}}));
}

TEST_F(AppFixture, NavigationKeepsOnlyTheCurrentPagesModelAlive) {
  start(signed_in());
  ASSERT_TRUE(command("router.navigate", {{"path", "/servers"}}).has_value());
  EXPECT_EQ(probe.models_alive, 1);
  EXPECT_EQ(app->store().whole_state()["pages"], json({{"probe", {{"pings", 0}}}}));
  ASSERT_TRUE(command("probe.ping", json::object()).has_value());
  EXPECT_EQ(app->store().whole_state()["pages"]["probe"]["pings"], 1);

  // Let the loop run a little, then leave the page while the pool work is still going.
  for (int i = 0; i < 5 && probe.loop_ticks < 2; ++i) {
    io.run_for(5ms);
    io.restart();
  }
  // At least one tick proves that the loop was really running when the page is left. The wait
  // above is bounded, so a loop that never starts fails here instead of hanging.
  ASSERT_GT(probe.loop_ticks, 0);
  patches.clear();
  ASSERT_TRUE(command("router.navigate", {{"path", "/settings"}}).has_value());

  EXPECT_EQ(probe.models_alive, 0);
  // The new route and the removal of the old page's data arrive in one patch, so a listener never
  // sees one without the other.
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0]["route"], "/settings");
  EXPECT_EQ(patches[0]["pages"], json::object());
  auto result = command("probe.ping", json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CommandError::UnknownCommand);

  // Cancelled tasks unwind without touching the model; the pool work's return does not resume it.
  auto ticks = probe.loop_ticks;
  // Sleeping 80 ms outlasts the 50 ms pool job, so its completion is already queued when the loop
  // runs again. That gives a wrongly resumed task its chance to set the flag.
  std::this_thread::sleep_for(80ms);
  io.run_for(50ms);
  io.restart();
  EXPECT_TRUE(probe.loop_unwound);
  EXPECT_EQ(probe.loop_ticks, ticks);
  EXPECT_FALSE(probe.blocking_returned_to_model);
}

TEST_F(AppFixture, ComingBackToAPageBuildsAFreshModel) {
  start(signed_in());
  ASSERT_TRUE(command("router.navigate", {{"path", "/servers"}}).has_value());
  ASSERT_TRUE(command("probe.ping", json::object()).has_value());
  ASSERT_TRUE(command("router.navigate", {{"path", "/"}}).has_value());
  // The fragment does not affect the route lookup: this still builds the servers page. A count of
  // 0 instead of the earlier 1 shows that the old model was not reused.
  ASSERT_TRUE(command("router.navigate", {{"path", "/servers#again"}}).has_value());
  EXPECT_EQ(probe.models_alive, 1);
  EXPECT_EQ(app->store().whole_state()["pages"]["probe"]["pings"], 0);
}

TEST_F(AppFixture, SigningOutOnAGuardedPageTearsItsModelDown) {
  start(signed_in());
  ASSERT_TRUE(command("router.navigate", {{"path", "/servers"}}).has_value());
  // Changes the store directly, with no navigation command. The guard reacts to the sign-out by
  // moving to the login route, and that move destroys the model.
  app->store().set_auth(LoggedOut{});
  end_turn();
  EXPECT_EQ(app->store().route(), Route::LoginPage);
  EXPECT_EQ(probe.models_alive, 0);
}

TEST_F(AppFixture, LanguageChangeRepublishesTheTexts) {
  start(signed_in());
  patches.clear();
  app->store().set_language(kestrune::storage::Language::Ja);
  end_turn();
  // The language and its texts travel in a single patch, so the page is never told of one without
  // the other.
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0]["language"], "Ja");
  EXPECT_EQ(patches[0]["texts"], json({{"nav_home", "ホーム"}}));
}

TEST_F(AppFixture, FocusGainedOnAVisibleWindowShowsAndFocusesIt) {
  start(signed_in());
  // No turn is run here, so the window calls must happen inside the handler itself.
  app->on_focus_changed(true);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
  window.calls.clear();
  // A focus event must not bring back a window that was hidden on purpose.
  window.visible = false;
  app->on_focus_changed(true);
  EXPECT_TRUE(window.calls.empty());
}

// Both hosts start through start_app: the desktop window ends its start-up on a failed update
// manager just as the browser host does, instead of running on without an updater.
TEST(StartApp, AnUpdateManagerThatCannotBeBuiltEndsStartUpBeforeTheMountStep) {
  using UpdateManagerResult = std::expected<std::shared_ptr<kestrune::updater::UpdateManager>, std::string>;
  struct Case {
    bool builds;
  };
  for (auto c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.builds ? "built" : "failed");
    kestrune::testing::LogCapture log;
    asio::io_context io;
    asio::thread_pool pool{1};
    ScriptedWindow window;
    auto settings = std::make_shared<MemorySettings>(StorageData{});
    AppConfig config{.app = io.get_executor(),
                     .pool = pool.get_executor(),
                     .load_settings = [settings] { return settings; },
                     .services = {},
                     .window = &window,
                     .texts_for = {},
                     .pages = {}};
    if (!c.builds) {
      config.services.update_manager = []() -> UpdateManagerResult { return std::unexpected("no HTTP client"); };
    }

    auto started = start_app(std::move(config));
    io.poll();

    EXPECT_EQ(started.has_value(), c.builds);
    EXPECT_EQ(log.has(spdlog::level::err, "Failed to create UpdateManager"), !c.builds);
    EXPECT_EQ(log.has(spdlog::level::info, "[Startup] App component mounted"), c.builds);
    if (!started) {
      EXPECT_EQ(started.error(), "Failed to create UpdateManager");
    }
    started = std::unexpected("");
    pool.join();
  }
}

// The second monitor covers x from 1920 up to 3839, since 1920 + 1920 = 3840 is already outside.
// So 1920,0 misses the first monitor but is the second one's first column, while 100,1080 is one
// row too low for both.
TEST(WindowPositionRestore, MovesOnlyToAPointThatAMonitorShows) {
  struct Case {
    std::pair<int, int> saved;
    bool restored;
  };
  // Two monitors side by side; right and bottom edges are outside.
  const Case cases[] = {{{0, 0}, true},       {{1919, 1079}, true}, {{1920, 0}, true}, {{3839, 100}, true},
                        {{3840, 100}, false}, {{100, 1080}, false}, {{-1, 10}, false}, {{2000, -5}, false}};
  for (const auto& c : cases) {
    kestrune::testing::LogCapture log;
    ScriptedWindow window;
    window.monitor_list = {Monitor{0, 0, 1920, 1080}, Monitor{1920, 0, 1920, 1080}};
    restore_window_position(c.saved, window);
    auto x = std::to_string(c.saved.first), y = std::to_string(c.saved.second);
    if (c.restored) {
      EXPECT_EQ(window.calls, (std::vector<std::string>{"move_to(" + x + "," + y + ")", "focus"}));
      EXPECT_TRUE(log.has(spdlog::level::info, "Restored window position: (" + x + ", " + y + ")"));
    } else {
      EXPECT_TRUE(window.calls.empty());
      EXPECT_TRUE(
          log.has(spdlog::level::warn, "Saved window position (" + x + ", " + y + ") is not visible, using default"));
    }
  }
  // With no saved position the window is left where the system put it, without even a focus call.
  ScriptedWindow window;
  restore_window_position(std::nullopt, window);
  EXPECT_TRUE(window.calls.empty());
}

TEST(WindowPositionRestore, AWindowStartedHiddenIsPlacedButNotBroughtUp) {
  ScriptedWindow window;
  window.visible = false;
  window.monitor_list = {Monitor{0, 0, 1920, 1080}};
  restore_window_position(std::pair{300, 200}, window);
  // The move is still made, so the window is in place when it is shown later, but the focus call
  // is left out.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"move_to(300,200)"}));
  EXPECT_FALSE(window.visible);
}

}  // namespace
