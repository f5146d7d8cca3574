/*
 * Tests the page model behind two preference switches by sending it commands and reading back both
 * the published JSON and the stored preferences. A command goes through the registry to the page,
 * which updates the preferences through the Settings double and publishes the result in the store.
 * Page and background work share one io_context that runs on the test thread, so each step is
 * followed by settle() before anything is checked.
 */
#include "components/connection_preferences/connection_preferences.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <asio/io_context.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "app/settings.hpp"

namespace kestrune::components {
namespace {

using nlohmann::json;

// Settings whose preferences file can be made to refuse a save.
class PreferenceSettings final : public app::Settings {
 public:
  storage::StorageData snapshot() const override { return {}; }
  void set_theme(storage::Theme) override {}
  void set_language(storage::Language) override {}
  void set_connection_mode(storage::ConnectionMode) override {}
  void set_proxy_mode(storage::ProxyMode) override {}
  void set_window_position(std::pair<std::int32_t, std::int32_t>) override {}
  void set_last_server_id(std::int64_t) override {}
  void set_auto_select_server(bool) override {}
  std::expected<void, storage::SaveError> save() override { return {}; }
  storage::Preferences preferences() const override { return stored; }
  std::expected<void, storage::PreferencesSaveError> update_preferences(
      const std::function<void(storage::Preferences&)>& change) override {
    // Refusing comes before `change` is applied, so `stored` keeps its old values, as with a file
    // that was never written.
    if (refuse) return std::unexpected(storage::PreferencesSaveError{storage::PreferencesError::Io, "disk full"});
    change(stored);
    return {};
  }
  storage::Preferences stored;
  bool refuse = false;
};

class ConnectionGroup : public ::testing::Test {
 protected:
  // launch_at_login is set to true although the page does not publish it, so a save that overwrote
  // the whole record would be noticed. Storage and route are in place before the page is built.
  void SetUp() override {
    settings_->stored.launch_at_login = true;
    services_.storage = settings_;
    router_.navigate(app::Route::SettingsPage);
    page_ = std::make_unique<ConnectionPreferences>(context_);
    settle();
  }
  // The page goes first, then the loop is drained, so work ended by its destructor finishes while
  // the store, router and context still exist.
  void TearDown() override {
    page_.reset();
    settle();
  }
  void settle() {
    // run() leaves the context stopped once it is out of work; without restart() the next run()
    // would return at once and handle nothing.
    io_.restart();
    io_.run();
  }
  // The result tells only whether the command was accepted. The outcome of the save shows in the
  // published state after settle().
  std::expected<void, app::CommandError> command(const std::string& name, const json& args) {
    auto result = commands_.dispatch(name, args);
    settle();
    return result;
  }
  const json& published() { return store_.pages()["connection_preferences"]; }

  asio::io_context io_;
  std::shared_ptr<PreferenceSettings> settings_ = std::make_shared<PreferenceSettings>();
  app::AppState services_;
  app::Store store_{app::StoreInit{}, io_.get_executor()};
  app::Router router_{store_};
  app::CommandRegistry commands_;
  // Both executors are the same io_context, so one settle() drains page work and background work
  // alike.
  app::PageContext context_{store_, router_, commands_, io_.get_executor(), io_.get_executor(), services_};
  std::unique_ptr<ConnectionPreferences> page_;
};

TEST_F(ConnectionGroup, ShowsTheStoredSwitchesAndStoresEachChangeKeepingTheOtherPreferences) {
  EXPECT_EQ(published(), (json{{"connect_on_launch", false}, {"notifications", true}}));
  ASSERT_TRUE(command("preferences.set_connect_on_launch", {{"value", true}}));
  ASSERT_TRUE(command("preferences.set_notifications", {{"value", false}}));
  EXPECT_EQ(published(), (json{{"connect_on_launch", true}, {"notifications", false}}));
  EXPECT_EQ(settings_->stored,
            (storage::Preferences{.launch_at_login = true, .connect_on_launch = true, .notifications = false}));
}

TEST_F(ConnectionGroup, AFailedSaveTurnsTheSwitchBack) {
  settings_->refuse = true;
  // The command succeeds even though the save will fail; the failure is visible only as the switch
  // reading false again.
  ASSERT_TRUE(command("preferences.set_connect_on_launch", {{"value", true}}));
  EXPECT_EQ(published()["connect_on_launch"], false);
  EXPECT_FALSE(settings_->stored.connect_on_launch);
}

TEST_F(ConnectionGroup, RefusesMalformedArguments) {
  // One case each for a missing value, a value of the wrong type and an unexpected extra key.
  for (const auto& args : {json::object(), json{{"value", "yes"}}, json{{"value", true}, {"extra", 1}}}) {
    EXPECT_FALSE(command("preferences.set_notifications", args)) << args.dump();
  }
  EXPECT_TRUE(settings_->stored.notifications);
}

}  // namespace
}  // namespace kestrune::components
