// The login page over the real API client against the demo service, in-process and in real time.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "components/login/login.hpp"
#include "service.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestrune;
namespace kt = kestrune::testing;
using components::LoginMethod;

// The test's own thread plays the app thread by running io_, while two pool threads serve the API
// client. Members that others refer to are declared first, and page_ comes last because it uses
// the context and everything behind it.
class LoginAgainstDemo : public ::testing::Test {
 protected:
  LoginAgainstDemo() {
    demo_.start();
    storage_ = std::make_shared<storage::Storage>(dir_ / "config.data", storage::StorageData{},
                                                  storage::CipherConfig::from_environment());
    auto client = api::ApiClient::create(storage_, {pool_.get_executor(), nullptr, {}, demo_.base_url(), {}});
    router_.navigate(app::Route::LoginPage);
    page_ = std::make_unique<components::Login>(
        context_, components::LoginDeps{std::make_shared<components::ClientLoginApi>(client),
                                        std::make_shared<async::SteadySleeper>(), nullptr, "http://w.example/login"});
  }
  ~LoginAgainstDemo() override {
    // The order matters: the page goes first, then io_ runs briefly so that its leftover handlers
    // finish while the store and router still exist. The service stops after the pool has joined,
    // so requests still running there have something to talk to.
    page_.reset();
    io_.restart();
    io_.run_for(100ms);
    pool_.join();
    demo_.stop();
  }

  // Runs the app thread until `done` holds; false after `limit`.
  template <typename Done>
  bool run_until(Done done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // An io_context that ran out of work stays stopped, and results posted later from the pool
      // would not run without this. The condition is checked between slices on the same thread as
      // the handlers, so it can read page state without a lock.
      io_.restart();
      io_.run_for(10ms);
    }
    return true;
  }
  bool signed_in_as(const std::string& name, std::int64_t id) {
    // Compares name and id together, so signing in to the wrong account ends in a timeout, not a
    // pass.
    return run_until([&] { return store_.auth() == app::AuthState(app::LoggedIn{name, id}); });
  }
  // A failed assertion leaves only this helper; the calling test continues.
  void command(const std::string& name, const nlohmann::json& args) { ASSERT_TRUE(commands_.dispatch(name, args)); }

  kt::TempDir dir_;
  // With automatic off, a QR code moves on only when a test calls advance_qr().
  demo::DemoService demo_{{.qr = {.automatic = false}}};
  asio::io_context io_;
  asio::thread_pool pool_{2};
  std::shared_ptr<storage::Storage> storage_;
  app::Store store_{app::StoreInit{}, io_.get_executor()};
  app::Router router_{store_};
  app::CommandRegistry commands_;
  app::AppState services_;
  app::PageContext context_{store_, router_, commands_, io_.get_executor(), pool_.get_executor(), services_};
  kt::LogCapture logs_;
  std::unique_ptr<components::Login> page_;
};

TEST_F(LoginAgainstDemo, PasswordSignInStoresTheTokensAndGoesHome) {
  command("login.submit_password", {{"username", "demo"}, {"password", "wrong"}});
  ASSERT_TRUE(run_until([&] { return page_->state().error_message.has_value(); }));
  // The page must leave its loading state after a refusal, as the second attempt below uses the
  // same page.
  EXPECT_FALSE(page_->state().is_loading);
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Login error: "));

  command("login.submit_password", {{"username", "demo"}, {"password", "demo1234"}});
  ASSERT_TRUE(signed_in_as("demo", 1001));
  EXPECT_EQ(store_.route(), app::Route::Home);
  EXPECT_TRUE(storage_->snapshot().access_token.has_value());
}

TEST_F(LoginAgainstDemo, EmailSignInWithTheMailedCode) {
  const std::string email = "mailonly@kestrune.example";
  command("login.send_code", {{"email", email}});
  ASSERT_TRUE(run_until([&] { return page_->state().countdown > 0; }));
  // One tick may already have passed between the start of the countdown and this check.
  EXPECT_GE(page_->state().countdown, 59);
  auto code = demo_.accounts().last_code(email);
  ASSERT_TRUE(code);
  command("login.submit_email", {{"email", email}, {"code", *code}});
  ASSERT_TRUE(signed_in_as("mailonly", 1003));
}

TEST_F(LoginAgainstDemo, QrSignInCompletesWhenThePhoneConfirms) {
  command("login.select_method", {{"method", "QrCode"}});
  ASSERT_TRUE(run_until([&] { return page_->state().qr_uuid.has_value(); }));
  const auto uuid = *page_->state().qr_uuid;
  // The first step stands for the scan and the second for the confirmation. Waiting for Scanned in
  // between proves that the page saw both.
  ASSERT_TRUE(demo_.accounts().advance_qr(uuid));
  ASSERT_TRUE(
      run_until([&] { return std::holds_alternative<components::qr_state::Scanned>(page_->state().qr_state); }));
  ASSERT_TRUE(demo_.accounts().advance_qr(uuid));
  ASSERT_TRUE(signed_in_as("demo", 1001));
  // A single request means that polling kept to the same code throughout.
  EXPECT_EQ(demo_.count("/api/authenticationqrcode/get_uuid"), 1u);
  EXPECT_TRUE(storage_->snapshot().refresh_token.has_value());
}

}  // namespace
