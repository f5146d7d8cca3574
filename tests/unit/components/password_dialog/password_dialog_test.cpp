// The password dialog model against a scripted API.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "components/password_dialog/password_dialog.hpp"
#include "i18n/translations.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace kestrune;
using components::PasswordDialog;
using components::PasswordInput;
using components::PasswordStatus;
using i18n::Key;
using nlohmann::json;

// Answers change_password from a script; with `hold` set the answer waits until released.
class ScriptedPasswordApi final : public components::PasswordApi {
 public:
  explicit ScriptedPasswordApi(asio::io_context& io) : gate_(io) {}
  struct Call {
    std::string new_password;
    std::optional<std::string> current;
  };
  asio::awaitable<std::expected<void, api::ApiError>> change_password(std::string new_password,
                                                                      std::optional<std::string> current) override {
    // The call is recorded before the wait, so a test can inspect a request that is still held.
    // The result is read after the wait, so it may be changed until the release.
    calls.push_back({std::move(new_password), std::move(current)});
    if (hold) {
      // A deadline at the end of time never passes by itself, so only a cancel ends the wait.
      gate_.expires_at(asio::steady_timer::time_point::max());
      std::error_code ec;
      // A cancelled wait completes with an error code. Redirecting it into ec keeps the coroutine
      // from throwing, so it goes on to give the scripted answer.
      auto wait = asio::redirect_error(asio::use_awaitable, ec);
      co_await gate_.async_wait(wait);
    }
    if (result) co_return std::expected<void, api::ApiError>{};
    co_return std::unexpected(result.error());
  }
  // Cancelling only queues the waiting coroutine; the test must run settle() before the answer
  // lands. A release with no wait pending has no lasting effect, because a later call sets the
  // deadline anew.
  void release() { gate_.cancel(); }

  // A default-constructed expected<void> holds success, so a test sets this just to script a
  // failure.
  std::expected<void, api::ApiError> result;
  bool hold = false;
  std::vector<Call> calls;

 private:
  asio::steady_timer gate_;
};

TEST(PasswordRules, TheFirstFailingCheckNamesTheMessage) {
  struct Case {
    const char* name;
    PasswordInput input;
    std::optional<Key> problem;
  };
  // The checks run in the order length, mismatch, same as current, and the rows that break two
  // rules pin that order. Length counts bytes, not characters: "日本" is two characters but six
  // bytes and passes the minimum of six, while "abcde" fails with five.
  const Case cases[] = {
      {"five characters", {"old-one", "abcde", "abcde"}, Key::password_too_short},
      {"two three-byte characters", {"old-one", "日本", "日本"}, std::nullopt},
      {"five bytes that also mismatch", {std::nullopt, "abcde", "other"}, Key::password_too_short},
      {"mismatch", {"old-one", "abcdef", "abcdeg"}, Key::password_mismatch},
      {"same as current", {"abcdef", "abcdef", "abcdef"}, Key::password_same_as_current},
      {"same text but no current password", {std::nullopt, "abcdef", "abcdef"}, std::nullopt},
      {"mismatch before same-as-current", {"abcdef", "abcdef", "abcdeX"}, Key::password_mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(components::password_problem(c.input), c.problem);
  }
}

// One io_context serves as both executors of the page context, so dialog and API run on the test's
// thread and a test decides when they advance. Members are declared in order of dependence: the
// context takes the store, router and registry, and the dialog comes last.
class PasswordDialogTest : public ::testing::Test {
 protected:
  PasswordDialogTest() {
    router_.navigate(app::Route::SettingsPage);
    services_.storage = std::make_shared<app::MemorySettings>();
    dialog_ = std::make_unique<PasswordDialog>(context_, api_);
    settle();
  }
  ~PasswordDialogTest() override {
    // The dialog goes first, and the loop then runs whatever it left queued while the store and
    // the API still exist.
    dialog_.reset();
    settle();
  }
  // Runs what is ready; a held answer stays pending.
  void settle() {
    do {
      // A context that has run out of work stays stopped, and poll() would return zero at once
      // without a restart. The loop ends with the first pass that finds nothing ready.
      io_.restart();
    } while (io_.poll() > 0);
  }
  std::expected<void, app::CommandError> command(const std::string& name, const json& args = json::object()) {
    // The dispatch result tells whether the command was accepted. The work it starts has finished
    // or is held by the time settle() returns.
    auto result = commands_.dispatch(name, args);
    settle();
    return result;
  }
  void submit(const std::string& current, const std::string& new_password, const std::string& confirm) {
    // Acceptance is all that is asserted here: a password that breaks a rule, or a submit while
    // the form is hidden, still dispatches successfully and shows its outcome in the published
    // state.
    ASSERT_TRUE(command("password_dialog.submit",
                        {{"current", current}, {"new_password", new_password}, {"confirm", confirm}}));
  }
  const json& published() {
    // Changes reach the published pages with a flush, so reading without one could show the state
    // before the last command. The returned reference points into the store and is meant to be
    // read at once.
    store_.flush();
    return store_.pages()["password_dialog"];
  }
  void without_password() {
    api::models::ProfileResponseModel profile;
    profile.password_set = false;
    // The dialog learns whether a password exists from the loaded profile, so this has to come
    // before the submit it should affect.
    store_.set_profile(app::profile_state::Loaded{profile});
    settle();
  }

  // Static because the store's member initialiser calls it during construction. Starting signed in
  // makes the later LoggedOut state a visible change.
  static app::StoreInit signed_in() {
    app::StoreInit init;
    init.has_access_token = true;
    return init;
  }

  asio::io_context io_;
  app::Store store_{signed_in(), io_.get_executor()};
  app::Router router_{store_};
  app::CommandRegistry commands_;
  app::AppState services_;
  app::PageContext context_{store_, router_, commands_, io_.get_executor(), io_.get_executor(), services_};
  std::shared_ptr<ScriptedPasswordApi> api_ = std::make_shared<ScriptedPasswordApi>(io_);
  kestrune::testing::LogCapture logs_;
  std::unique_ptr<PasswordDialog> dialog_;
};

TEST_F(PasswordDialogTest, AShortPasswordIsRefusedLocallyAndNothingIsSent) {
  ASSERT_TRUE(command("password_dialog.open"));
  submit("old-pass", "abcde", "abcde");
  EXPECT_EQ(published()["validation_error"], "Password must be at least 6 characters");
  // A local refusal is kept apart from the request status, which stays Idle because nothing was
  // started.
  EXPECT_EQ(published()["status"], "Idle");
  EXPECT_TRUE(api_->calls.empty());
}

TEST_F(PasswordDialogTest, ValidationMessagesFollowTheInterfaceLanguage) {
  store_.set_language(i18n::Language::Ja);
  ASSERT_TRUE(command("password_dialog.open"));
  submit("old-pass", "abcdef", "abcdeg");
  EXPECT_EQ(published()["validation_error"], std::string(i18n::translations(i18n::Language::Ja).password_mismatch()));
}

TEST_F(PasswordDialogTest, WithoutAPasswordTheRequestCarriesNoCurrentPasswordAndEqualTextsPass) {
  without_password();
  ASSERT_TRUE(command("password_dialog.open"));
  EXPECT_EQ(published()["has_password"], false);
  // The form still sends a current password here. It is dropped from the request and not compared
  // with the new one; otherwise these equal texts would be refused.
  submit("abcdef", "abcdef", "abcdef");
  ASSERT_EQ(api_->calls.size(), 1u);
  EXPECT_EQ(api_->calls[0].new_password, "abcdef");
  EXPECT_EQ(api_->calls[0].current, std::nullopt);
  EXPECT_EQ(published()["status"], "Succeeded");
}

TEST_F(PasswordDialogTest, AChangeSendsTheCurrentAndNewPasswordAndSucceeds) {
  ASSERT_TRUE(command("password_dialog.open"));
  // The refused attempt comes first so that the second one also proves that a stale validation
  // message is cleared to null.
  submit("abcdef", "abcdef", "abcdef");
  EXPECT_EQ(published()["validation_error"], "New password must be different from current password");
  submit("old-pass", "日本", "日本");
  ASSERT_EQ(api_->calls.size(), 1u);
  EXPECT_EQ(api_->calls[0].new_password, "日本");
  EXPECT_EQ(api_->calls[0].current, "old-pass");
  EXPECT_EQ(published()["status"], "Succeeded");
  EXPECT_EQ(published()["validation_error"], nullptr);
}

TEST_F(PasswordDialogTest, AFailureShowsTheErrorAndRetryReturnsToTheForm) {
  api_->result = std::unexpected(api::ApiError::Network);
  ASSERT_TRUE(command("password_dialog.open"));
  submit("old-pass", "new-pass", "new-pass");
  EXPECT_EQ(published()["status"], "Failed");
  EXPECT_EQ(published()["failure"], "Failed to change password: Network error");
  // A submit while the failure face shows is not possible: the form is not there.
  submit("old-pass", "new-pass", "new-pass");
  // The count stays at one although the second submit was accepted as a command: in the failed
  // state it is ignored until retry brings the form back.
  EXPECT_EQ(api_->calls.size(), 1u);
  ASSERT_TRUE(command("password_dialog.retry"));
  EXPECT_EQ(published()["status"], "Idle");
  EXPECT_EQ(published()["show"], true);
}

TEST_F(PasswordDialogTest, AnExpiredTokenSignsOutAndLeavesTheStatus) {
  api_->result = std::unexpected(api::ApiError::TokenExpired);
  ASSERT_TRUE(command("password_dialog.open"));
  submit("old-pass", "new-pass", "new-pass");
  EXPECT_EQ(store_.auth(), app::AuthState{app::LoggedOut{}});
  // An expired token is not shown as a failure. Signing out takes over, and the status is left
  // where the request put it.
  EXPECT_EQ(dialog_->status(), PasswordStatus::Submitting);
  EXPECT_TRUE(logs_.has(spdlog::level::info, "Token expired in PasswordDialog, logging out..."));
}

TEST_F(PasswordDialogTest, ClosingResetsEverythingAndALateAnswerStillLands) {
  ASSERT_TRUE(command("password_dialog.open"));
  // Three characters leave a validation message behind, which gives the close something to clear.
  submit("old-pass", "abc", "abc");
  ASSERT_TRUE(command("password_dialog.close"));
  EXPECT_EQ(published()["show"], false);
  EXPECT_EQ(published()["validation_error"], nullptr);

  // From here the answer is held, so the dialog can be closed while its request is in flight.
  api_->hold = true;
  ASSERT_TRUE(command("password_dialog.open"));
  submit("old-pass", "new-pass", "new-pass");
  EXPECT_EQ(published()["status"], "Submitting");
  ASSERT_TRUE(command("password_dialog.close"));
  EXPECT_EQ(published()["show"], false);
  // Closing resets the status at once but does not cancel the request, which is still waiting at
  // the gate.
  EXPECT_EQ(published()["status"], "Idle");
  api_->release();
  settle();
  // The late answer still writes its status, but it must not bring the closed dialog back into
  // view.
  EXPECT_EQ(published()["status"], "Succeeded");
  EXPECT_EQ(published()["show"], false);
}

TEST_F(PasswordDialogTest, ASubmitWhileHiddenOrMalformedChangesNothing) {
  submit("old-pass", "new-pass", "new-pass");
  EXPECT_TRUE(api_->calls.empty());
  // The dialog is opened before the malformed submits, so their rejection comes from the arguments
  // and not from the form being hidden.
  ASSERT_TRUE(command("password_dialog.open"));
  // The first set lacks "confirm" and the second has a number as "current". Both must fail as
  // InvalidArguments before any rule is checked or request sent.
  for (const auto& args : {json{{"current", "a"}, {"new_password", "bbbbbb"}},
                           json{{"current", 1}, {"new_password", "b"}, {"confirm", "b"}}}) {
    auto result = command("password_dialog.submit", args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), app::CommandError::InvalidArguments);
  }
  EXPECT_TRUE(api_->calls.empty());
  EXPECT_EQ(published()["status"], "Idle");
}

}  // namespace
