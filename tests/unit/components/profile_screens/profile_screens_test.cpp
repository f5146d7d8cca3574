// The profile answer of the demo service, read by the API's own model reader, to what the
// tray menu, the password controls and the published state hold.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <mutex>

#include "accounts.hpp"
#include "api/client.hpp"
#include "api/generated/models/user_models.hpp"
#include "app/app_state.hpp"
#include "app/router.hpp"
#include "app/tray.hpp"
#include "components/password_dialog/password_dialog.hpp"
#include "platform/testing/scripted_platform.hpp"
#include "platform/testing/scripted_window.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrune;
using nlohmann::json;

// The password is kept beside the answer so that a test can search the published state for it.
struct DemoAnswer {
  json body;
  std::string vpn_password;
};

// What the demo service answers on /api/user/profile for one of its accounts.
DemoAnswer demo_profile_answer(const std::string& username) {
  demo::AccountBook book(std::chrono::hours(1), demo::QrTiming{});
  for (const auto& account : book.accounts()) {
    if (account.username != username) continue;
    auto body = book.profile(account);
    return {body, body["vpn"]["password"].get<std::string>()};
  }
  // The ASSERT macros return without a value, so a function with a result has to record the
  // failure and return something itself.
  ADD_FAILURE() << "the demo service has no account " << username;
  return {};
}

// Records every request body and answers change_password with success.
class RecordingTransport final : public api::HttpTransport {
 public:
  std::expected<api::HttpResponse, api::HttpFailure> post(const api::HttpRequest& request) override {
    // Requests arrive on the pool thread while the test reads the bodies from its own, so both
    // sides take the lock.
    std::lock_guard lock(mutex_);
    bodies_.push_back(request.body);
    return api::HttpResponse{200, "application/json", "{}"};
  }
  // Returns a copy, which the caller can read after the lock is released.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
};

// Separators take a place in the list too, so an index here is the item's position in the menu.
std::vector<std::string> labels(const platform::TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    out.push_back(item.kind == platform::TrayMenuItem::Kind::Separator ? "---" : item.label);
  }
  return out;
}

// Wires the real store, router, API client, dialog and tray controller to a scripted window and
// tray and a recording transport. The test thread runs io_ as the app thread, and one pool thread
// carries the requests.
class ProfileScreens : public ::testing::Test {
 protected:
  ProfileScreens() {
    router_.navigate(app::Route::SettingsPage);
    services_.storage = std::make_shared<app::MemorySettings>();
    auto storage = std::make_shared<storage::Storage>(dir_.path() / "config.data", storage::StorageData{},
                                                      storage::CipherConfig::from_environment());
    auto client = api::ApiClient::create(storage, {pool_.get_executor(), transport_, {}, "https://api.example", {}});
    dialog_ = std::make_unique<components::PasswordDialog>(
        context_, std::make_shared<components::ClientPasswordApi>(std::move(client)));
    tray_controller_.attach(&tray_);
    settle();
  }
  ~ProfileScreens() override {
    // The dialog goes first, and settling then runs what it left queued while the objects it uses
    // still exist.
    dialog_.reset();
    settle();
    pool_.join();
  }

  // A handler may queue another, so this repeats until a round runs nothing. Each round needs
  // restart(), because running out of work stops the io_context.
  void settle() {
    do {
      io_.restart();
    } while (io_.poll() > 0);
  }
  // Runs the app thread until the dialog leaves Submitting (its request runs on the pool).
  void await_answer() {
    // Waits up to 10 ms a turn for the pool to post its answer, about 100 seconds in total. If
    // none comes, the loop ends and the caller's status check fails.
    for (int turn = 0; turn < 10000 && dialog_view()["status"] == "Submitting"; ++turn) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(10));
      settle();
    }
  }
  const json& dialog_view() {
    // Publishes pending writes first, so the page state is current without waiting for the turn to
    // end.
    store_.flush();
    return store_.pages()["password_dialog"];
  }
  void load(const json& answer) {
    api::models::ProfileResponseModel profile;
    // The reader returns an error or nothing, so nullopt means that the whole answer was accepted.
    ASSERT_EQ(api::models::read(answer, profile), std::nullopt);
    store_.set_profile(app::profile_state::Loaded{std::move(profile)});
    settle();
  }

  // Static because it runs while store_ is being initialised. Without the token the router would
  // send the settings page to login.
  static app::StoreInit signed_in() {
    app::StoreInit init;
    init.has_access_token = true;
    return init;
  }

  kestrune::testing::TempDir dir_;
  asio::io_context io_;
  asio::thread_pool pool_{1};
  app::Store store_{signed_in(), io_.get_executor()};
  app::Router router_{store_};
  app::CommandRegistry commands_;
  app::AppState services_;
  app::PageContext context_{store_, router_, commands_, io_.get_executor(), pool_.get_executor(), services_};
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  platform::testing::ScriptedWindow window_;
  platform::testing::ScriptedTray tray_;
  app::MemorySettings settings_;
  // The controller refers to the store, window and settings, so they are declared above it. The
  // system texts are fixed to English, which keeps the expected labels independent of the
  // machine's language.
  app::TrayController tray_controller_{{.store = store_,
                                        .window = &window_,
                                        .settings = settings_,
                                        .system_texts = [] { return i18n::translations(storage::Language::En); },
                                        .exit = [] {}}};
  kestrune::testing::LogCapture logs_;
  std::unique_ptr<components::PasswordDialog> dialog_;
};

TEST_F(ProfileScreens, TheDemoProfileReachesTheTrayAndThePasswordControlsAndTheRequest) {
  struct Case {
    const char* account;
    const char* plan_line;
    bool has_password;
    const char* current;  // what the form sends in its current-password field
    // Compared as text: compact JSON with sorted keys, so password comes before password_current.
    const char* request;
  };
  const Case cases[] = {
      {"demo", "🎫 Plus", true, "demo1234", R"({"password":"newpass1","password_current":"demo1234"})"},
      // Signed in by e-mailed code: a Set Password form without the current-password field.
      {"mailonly", "🎫 Basic", false, "", R"({"password":"newpass1"})"},
  };
  // Both accounts go through the same fixture, so menus and request bodies pile up. That is why
  // the checks read the last entry and the dialog is closed at the end of each round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    auto answer = demo_profile_answer(c.account);
    load(answer.body);

    ASSERT_FALSE(tray_.menus.empty());
    const auto lines = labels(tray_.menus.back());
    // Stops here if the menu is too short, as the indexes below would run past its end.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string("👤 ") + c.account);
    EXPECT_EQ(lines[1], c.plan_line);
    EXPECT_EQ(lines[2], "🌐 Not connected");

    // The settings page and the dialog both take this flag for their label and fields.
    EXPECT_EQ(components::has_password(store_.profile()), c.has_password);
    ASSERT_TRUE(commands_.dispatch("password_dialog.open", json::object()));
    EXPECT_EQ(dialog_view()["has_password"], c.has_password);
    // The same arguments go in for both accounts, but the empty current password of the second one
    // must not appear in its request at all.
    ASSERT_TRUE(commands_.dispatch("password_dialog.submit",
                                   {{"current", c.current}, {"new_password", "newpass1"}, {"confirm", "newpass1"}}));
    // Runs what the submit queued on the app thread first, since await_answer() returns at once
    // unless the status is already Submitting.
    settle();
    await_answer();
    EXPECT_EQ(dialog_view()["status"], "Succeeded");
    ASSERT_FALSE(transport_->bodies().empty());
    EXPECT_EQ(transport_->bodies().back(), c.request);
    ASSERT_TRUE(commands_.dispatch("password_dialog.close", json::object()));

    // The published profile carries the account's fields but never the VPN password.
    store_.flush();
    const auto published = store_.slice_json(app::Slice::Profile);
    EXPECT_EQ(published["profile"]["password_set"], c.has_password);
    EXPECT_EQ(published["profile"]["vpn"]["plan"], answer.body["vpn"]["plan"]);
    EXPECT_FALSE(published["profile"]["vpn"].contains("password"));
    // Searching the serialised state as text finds the password under whatever key or slice it
    // might appear, not just where the check above looks.
    EXPECT_EQ(store_.whole_state().dump().find(answer.vpn_password), std::string::npos);
  }
}

}  // namespace
