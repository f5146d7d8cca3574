// The login page model against a scripted API and a hand-moved clock.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "components/login/login.hpp"
#include "login_doubles.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestrune;
namespace kt = kestrune::testing;
using components::Login;
using components::LoginMethod;
using components::ShownText;
using ApiError = api::ApiError;
using Status = kt::ScriptedLoginApi::Status;
using api::models::QrCodeScanStatus;
namespace qr = components::qr_state;

// Leaving `expir` out stands for an answer that carries no remaining lifetime.
Status status(QrCodeScanStatus s, std::optional<std::int32_t> expir = std::nullopt) {
  Status out;
  out.status = s;
  out.expir = expir;
  return out;
}

// Keeps the page, its API double and its clock on one io_context, so nothing happens between two
// steps of a test unless the test settles or advances the clock.
class LoginPage : public ::testing::Test {
 protected:
  // The page is not built here: tests first adjust the scripts in api_ and then call mount().
  LoginPage() {
    router_.navigate(app::Route::LoginPage);
    api_ = std::make_shared<kt::ScriptedLoginApi>();
  }
  // Coroutines ended with the page finish during settle(), while the members they refer to are
  // still alive.
  ~LoginPage() override {
    page_.reset();
    clock_->settle();
  }

  // The page receives the api_ held at this moment, so a test that swaps in a new double must do
  // so before mounting. settle() then lets the page's tasks start and reach their first wait.
  Login& mount() {
    page_ = std::make_unique<Login>(context_,
                                    components::LoginDeps{api_, clock_, &opener_, "https://kestrune.example/login"});
    clock_->settle();
    return *page_;
  }
  const components::LoginState& state() const { return page_->state(); }
  // flush() brings pending changes into the pages before they are read. The result refers into the
  // store, so a before-and-after comparison needs a copy.
  const nlohmann::json& published() {
    store_.flush();
    return store_.pages()["login"];
  }
  // The result covers acceptance of the arguments; settle() then lets the started work run as far
  // as it can without time passing.
  auto command(const std::string& name, const nlohmann::json& args) {
    auto result = commands_.dispatch(name, args);
    clock_->settle();
    return result;
  }
  // Selects the QR tab and lets the first record arrive.
  void open_qr() {
    page_->select_method(LoginMethod::QrCode);
    clock_->settle();
  }
  // The poll notices a new record within half a second, then waits a second before asking.
  void first_poll() { clock_->advance(1500ms); }

  asio::io_context io_;
  app::Store store_{app::StoreInit{}, io_.get_executor()};
  app::Router router_{store_};
  app::CommandRegistry commands_;
  app::AppState services_;
  app::PageContext context_{store_, router_, commands_, io_.get_executor(), io_.get_executor(), services_};
  std::shared_ptr<kt::ManualClock> clock_ = std::make_shared<kt::ManualClock>(io_);
  std::shared_ptr<kt::ScriptedLoginApi> api_;
  platform::RecordingUrlOpener opener_;
  kt::LogCapture logs_;
  std::unique_ptr<Login> page_;
};

TEST_F(LoginPage, MountsOnThePasswordTabWithNothingFetched) {
  mount();
  EXPECT_TRUE(logs_.has(spdlog::level::info, "[Login] Component mounted"));
  const auto& json = published();
  EXPECT_EQ(json["login_method"], "Password");
  EXPECT_EQ(json["qr_active"], false);
  EXPECT_EQ(json["qr_image"], nullptr);
  EXPECT_EQ(json["register_url"], "https://kestrune.example/login");
  // The record's id stays in the page's own state and is not published.
  EXPECT_FALSE(json.contains("qr_uuid"));
  // Both tasks run from the moment of mounting, yet five seconds on the password tab fetch no
  // record and poll nothing.
  EXPECT_EQ(page_->running_tasks(), 2u);
  clock_->advance(5s);
  EXPECT_EQ(api_->record_count, 0);
  EXPECT_TRUE(api_->polled.empty());
}

TEST_F(LoginPage, PasswordSignInSetsTheAuthStateAndGoesHome) {
  mount();
  ASSERT_TRUE(command("login.submit_password", {{"username", "alice"}, {"password", "pw"}}));
  EXPECT_EQ(api_->signins, (std::vector<std::pair<std::string, std::string>>{{"alice", "pw"}}));
  EXPECT_EQ(store_.auth(), app::AuthState(app::LoggedIn{"alice", 7}));
  EXPECT_EQ(store_.route(), app::Route::Home);
  EXPECT_FALSE(state().is_loading);
}

TEST_F(LoginPage, FailedSignInShowsOneTextLogsTheCauseAndReenablesTheForm) {
  // Different causes lead to the same text on the page; the cause itself is found only in the log.
  struct Case {
    const char* command;
    nlohmann::json args;
    ApiError error;
    const char* log;
  };
  const Case cases[] = {
      {"login.submit_password", {{"username", "a"}, {"password", "b"}}, ApiError::Auth, "Login error: Auth"},
      {"login.submit_email",
       {{"email", "a@b.example"}, {"code", "1"}},
       ApiError::Network,
       "Email login error: Network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Both sign-in scripts are set to fail, so the loop need not know which one the command uses.
    api_->passwords = {std::unexpected(c.error)};
    api_->emails = {std::unexpected(c.error)};
    mount();
    ASSERT_TRUE(command(c.command, c.args));
    EXPECT_EQ(state().error_message, ShownText::key("error_login_failed"));
    EXPECT_FALSE(state().is_loading);
    EXPECT_EQ(published()["error_message"], (nlohmann::json{{"key", "error_login_failed"}}));
    EXPECT_TRUE(logs_.has(spdlog::level::err, c.log));
    EXPECT_EQ(store_.auth(), app::AuthState(app::LoggedOut{}));
    // mount() builds the new page before assigning it to page_, so without this reset the old page
    // would still be alive, with its commands registered, while the next one is constructed.
    page_.reset();
  }
}

TEST_F(LoginPage, SelectingATabClearsTheErrorAndOnlyTheQrTabActivatesPolling) {
  // A failed sign-in supplies the error that the change of tab has to clear.
  api_->passwords = {std::unexpected(ApiError::Auth)};
  mount();
  command("login.submit_password", {{"username", "a"}, {"password", "b"}});
  ASSERT_TRUE(state().error_message);
  ASSERT_TRUE(command("login.select_method", {{"method", "Email"}}));
  EXPECT_FALSE(state().error_message);
  EXPECT_EQ(state().login_method, LoginMethod::Email);
  EXPECT_FALSE(state().qr_active);
  ASSERT_TRUE(command("login.select_method", {{"method", "QrCode"}}));
  EXPECT_TRUE(state().qr_active);
}

TEST_F(LoginPage, CodeCountdownRunsOncePerSecondFromResendToZero) {
  mount();
  ASSERT_TRUE(command("login.send_code", {{"email", "a@b.example"}}));
  EXPECT_EQ(api_->code_requests, std::vector<std::string>{"a@b.example"});
  // 60 is the first number in the scripted reply, and no time has passed yet.
  EXPECT_EQ(published()["countdown"], 60);
  EXPECT_EQ(published()["can_send_code"], false);
  // Sixty steps of one second, from 59 down to 0, each checked so that a skipped or doubled tick
  // is caught.
  for (int left = 59; left >= 0; --left) {
    clock_->advance(1s);
    ASSERT_EQ(published()["countdown"], left);
  }
  EXPECT_EQ(published()["can_send_code"], true);
  // Further seconds must not take the countdown below zero.
  clock_->advance(3s);
  EXPECT_EQ(state().countdown, 0);
}

TEST_F(LoginPage, FailedCodeRequestShowsItsTextAndLeavesTheCountdown) {
  api_->codes = {std::unexpected(ApiError::Server)};
  mount();
  ASSERT_TRUE(command("login.send_code", {{"email", "a@b.example"}}));
  EXPECT_EQ(state().error_message, ShownText::key("login_send_code_failed"));
  // No countdown starts after a failure, so the user can ask for a code again at once.
  EXPECT_EQ(state().countdown, 0);
  EXPECT_FALSE(state().is_sending_code);
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Send email code error: Server"));
}

TEST_F(LoginPage, CommandsRefuseMalformedArgumentsAndChangeNothing) {
  mount();
  // Covers an unknown method name, wrong types, empty and missing fields, null, and extra keys.
  // The last two commands take no arguments, so even a well-formed one is refused; the address to
  // open therefore cannot be chosen by the caller.
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"login.select_method", {{"method", "Fingerprint"}}},
      {"login.select_method", {{"method", 2}}},
      {"login.submit_password", {{"username", ""}, {"password", "b"}}},
      {"login.submit_password", {{"username", "a"}}},
      {"login.submit_password", {{"username", "a"}, {"password", "b"}, {"extra", 1}}},
      {"login.submit_email", {{"email", "a@b.example"}, {"code", nullptr}}},
      {"login.send_code", {{"email", ""}}},
      {"login.retry_qr", {{"now", true}}},
      {"login.open_register", {{"url", "file:///etc/passwd"}}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name + std::string(" ") + args.dump());
    EXPECT_EQ(command(name, args), std::unexpected(app::CommandError::InvalidArguments));
  }
  // Refusal has to come before any effect: no request was made, no record fetched and no address
  // opened.
  EXPECT_TRUE(api_->signins.empty());
  EXPECT_TRUE(api_->code_requests.empty());
  EXPECT_EQ(api_->record_count, 0);
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(LoginPage, RegisterLinkOpensTheWebsiteInTheSystemBrowser) {
  mount();
  ASSERT_TRUE(command("login.open_register", nlohmann::json::object()));
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://kestrune.example/login"});
}

TEST_F(LoginPage, FirstQrSelectionFetchesOneRecordAndReturningResumesItWithoutAnother) {
  mount();
  open_qr();
  EXPECT_EQ(api_->record_count, 1);
  EXPECT_EQ(state().qr_uuid, "uuid-1");
  // A new record starts at 300, before any poll has reported a lifetime.
  EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Waiting{300}));
  ASSERT_TRUE(state().qr_image);
  EXPECT_TRUE(state().qr_image->starts_with("data:image/svg+xml;base64,"));

  first_poll();
  EXPECT_EQ(api_->polled, std::vector<std::string>{"uuid-1"});
  page_->select_method(LoginMethod::Password);
  // Three seconds would be enough for further polls if leaving the tab did not pause them.
  clock_->advance(3s);
  EXPECT_EQ(api_->polled.size(), 1u);  // no polling off the QR tab
  page_->select_method(LoginMethod::QrCode);
  clock_->advance(2s);
  EXPECT_EQ(api_->record_count, 1);
  // At least one more poll is required, without tying the test to the exact moment at which
  // polling resumes.
  EXPECT_GE(api_->polled.size(), 2u);
  EXPECT_EQ(api_->polled.back(), "uuid-1");
}

TEST_F(LoginPage, RemainingLifetimeBelowTenReplacesTheRecordAtOnce) {
  struct Case {
    std::optional<std::int32_t> expir;
    int records;
    components::QrLoginState shown;
  };
  // The limit is below ten: 9 and 0 bring a second record, which shows its starting 300, while 10
  // is kept and shown as 10. A missing lifetime is not taken for zero; it keeps the record and
  // shows 300.
  const Case cases[] = {
      {9, 2, qr::Waiting{300}},
      {10, 1, qr::Waiting{10}},
      {std::nullopt, 1, qr::Waiting{300}},
      {0, 2, qr::Waiting{300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expir.value_or(-1));
    api_ = std::make_shared<kt::ScriptedLoginApi>();
    // The second answer is not reached within first_poll(). If it were, the replaced record would
    // show 200 instead of 300.
    api_->statuses = {status(QrCodeScanStatus::Waiting, c.expir), status(QrCodeScanStatus::Waiting, 200)};
    mount();
    open_qr();
    first_poll();
    EXPECT_EQ(api_->record_count, c.records);
    EXPECT_EQ(state().qr_state, c.shown);
    EXPECT_EQ(state().qr_uuid, "uuid-" + std::to_string(c.records));
    if (c.records == 2) {
      EXPECT_TRUE(
          logs_.has(spdlog::level::info, fmt::format("QR code expiring in {} seconds, refreshing...", *c.expir)));
    }
    page_.reset();
  }
}

TEST_F(LoginPage, ThreeFailedPollsInARowStopPollingUntilRetry) {
  // A single entry repeats, so each poll fails until the script is replaced.
  api_->statuses = {std::unexpected(ApiError::Network)};
  mount();
  open_qr();
  // A copy, so that later changes in the store do not show up in it.
  const auto before = published();
  // Polls fall at 1.5 s and 2.5 s after the record arrives, so exactly two have failed here; the
  // third is due one second later.
  clock_->advance(2500ms);
  EXPECT_EQ(api_->polled.size(), 2u);
  EXPECT_EQ(published(), before);  // two failures change nothing visible
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Failed to check QR code status: Network"));

  clock_->advance(1s);
  EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Error{ShownText::literal("网络错误，请重试"), 3}));
  EXPECT_EQ(published()["qr_overlay"], "qr_load_failed");
  // Ten more seconds bring no fourth poll: after the third failure, polling waits for a retry.
  clock_->advance(10s);
  EXPECT_EQ(api_->polled.size(), 3u);

  // The script is changed before the retry so that the new record meets a working service.
  // Retrying fetches a second record and sets the failure count back to zero.
  api_->statuses = {status(QrCodeScanStatus::Waiting, 120)};
  ASSERT_TRUE(command("login.retry_qr", nlohmann::json::object()));
  EXPECT_EQ(api_->record_count, 2);
  EXPECT_EQ(state().qr_failures, 0);
  EXPECT_EQ(state().qr_uuid, "uuid-2");
  first_poll();
  EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Waiting{120}));
  EXPECT_EQ(api_->polled.back(), "uuid-2");
}

TEST_F(LoginPage, ASuccessfulPollResetsTheFailureCount) {
  // Four failures in total but no more than two in a row. Without the reset, the fourth answer
  // would count as the third failure and stop polling before the last one is read.
  api_->statuses = {std::unexpected(ApiError::Network), std::unexpected(ApiError::Network),
                    status(QrCodeScanStatus::Scanned),  std::unexpected(ApiError::Network),
                    std::unexpected(ApiError::Network), status(QrCodeScanStatus::Scanned)};
  mount();
  open_qr();
  // The first poll is at 1.5 s and one follows each second, so the sixth and last answer arrives
  // at 6.5 s.
  clock_->advance(6500ms);
  EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Scanned{}));
  EXPECT_EQ(state().qr_failures, 0);
}

TEST_F(LoginPage, ConfirmedWithoutLoginResultShowsItsTextAndKeepsPollingTheSameRecord) {
  api_->statuses = {status(QrCodeScanStatus::Confirmed), status(QrCodeScanStatus::Scanned)};
  mount();
  open_qr();
  first_poll();
  // The count in this error is 0 because the poll itself succeeded; only its content was unusable,
  // and so polling goes on.
  EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Error{ShownText::literal("登录信息为空"), 0}));
  EXPECT_EQ(published()["qr_state"]["message"], (nlohmann::json{{"text", "登录信息为空"}}));
  clock_->advance(1s);
  EXPECT_EQ(api_->polled, (std::vector<std::string>{"uuid-1", "uuid-1"}));
  EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Scanned{}));
  EXPECT_EQ(store_.auth(), app::AuthState(app::LoggedOut{}));
}

TEST_F(LoginPage, ConfirmedScanSavesTheTokensSignsInAndStopsPolling) {
  auto confirmed = status(QrCodeScanStatus::Confirmed);
  // The same model that the other sign-in methods return, here delivered inside the poll answer.
  confirmed.login_result = api::models::LoginResponseModel{42, "phone", "q-access", {}, "q-refresh", {}};
  api_->statuses = {status(QrCodeScanStatus::Scanned), confirmed};
  mount();
  open_qr();
  first_poll();
  EXPECT_EQ(published()["qr_state"]["state"], "Scanned");
  clock_->advance(1s);
  EXPECT_EQ(api_->saved, (std::vector<std::pair<std::string, std::string>>{{"q-access", "q-refresh"}}));
  EXPECT_EQ(store_.auth(), app::AuthState(app::LoggedIn{"phone", 42}));
  EXPECT_EQ(store_.route(), app::Route::Home);
  // The confirmed answer would repeat, so a poll too many would show up as a third request and a
  // second save.
  clock_->advance(5s);
  EXPECT_EQ(api_->polled.size(), 2u);
  EXPECT_EQ(api_->saved.size(), 1u);
}

TEST_F(LoginPage, ConfirmedScanWhoseTokensCannotBeSavedShowsTheSignInFailure) {
  auto confirmed = status(QrCodeScanStatus::Confirmed);
  confirmed.login_result = api::models::LoginResponseModel{42, "phone", "q-access", {}, "q-refresh", {}};
  api_->statuses = {confirmed};
  // The tokens are saved before the auth state is set, so a failed save leaves the user signed
  // out.
  api_->saves = {std::unexpected(ApiError::Network)};
  mount();
  open_qr();
  first_poll();
  EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Error{ShownText::key("error_login_failed"), 0}));
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Failed to save tokens: Network"));
  EXPECT_EQ(store_.auth(), app::AuthState(app::LoggedOut{}));
}

TEST_F(LoginPage, WhileAnExpiredRecordIsReplacedTheImageIsClearedAndTheStatusSaysExpired) {
  api_->statuses = {status(QrCodeScanStatus::Expired), status(QrCodeScanStatus::Waiting, 250)};
  mount();
  open_qr();
  // Closed only after the first record has loaded, so that just the replacement request is held.
  api_->uuid_gate.close();
  first_poll();
  ASSERT_EQ(api_->uuid_gate.parked(), 1u);
  EXPECT_EQ(published()["qr_image"], nullptr);
  EXPECT_EQ(published()["qr_state"], (nlohmann::json{{"state", "Expired"}}));
  EXPECT_EQ(published()["qr_overlay"], nullptr);  // no image, so the placeholder, not the overlay
  // Leaving and returning meanwhile fetches nothing more.
  page_->select_method(LoginMethod::Email);
  page_->select_method(LoginMethod::QrCode);
  // Two requests: the first record and the held replacement, which is counted although it has not
  // been answered.
  EXPECT_EQ(api_->record_count, 2);

  // Opening the gate only queues the waiting request; settle() lets it deliver the new record.
  api_->uuid_gate.open();
  clock_->settle();
  // Still the starting value: the scripted 250 comes with the next poll.
  EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Waiting{300}));
  EXPECT_EQ(state().qr_uuid, "uuid-2");
  EXPECT_TRUE(state().qr_image);
}

TEST_F(LoginPage, FailedReplacementFetchesShowTheirOwnTexts) {
  struct Case {
    Status answer;
    const char* text;
    const char* log;
  };
  // Two ways to reach a replacement: the service reports the record as expired, or the remaining 5
  // seconds are below the limit of ten. The failing request is the same, but each way has its own
  // text and log line.
  const Case cases[] = {
      {status(QrCodeScanStatus::Expired), "获取新二维码失败", "Failed to get new QR code: Network"},
      {status(QrCodeScanStatus::Waiting, 5), "刷新二维码失败", "Failed to refresh QR code: Network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    api_ = std::make_shared<kt::ScriptedLoginApi>();
    // The first request succeeds so that there is a record to replace; the second is the one that
    // fails.
    api_->records = {kt::ScriptedLoginApi::Record{"r1", "https://x.example/q"}, std::unexpected(ApiError::Network)};
    api_->statuses = {c.answer};
    mount();
    open_qr();
    first_poll();
    EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Error{ShownText::literal(c.text), 0}));
    // The old id is dropped along with its image, so the replaced record is no longer shown or
    // kept.
    EXPECT_FALSE(state().qr_uuid);
    EXPECT_EQ(published()["qr_image"], nullptr);
    EXPECT_TRUE(logs_.has(spdlog::level::err, c.log));
    page_.reset();
  }
}

TEST_F(LoginPage, FailedFirstLoadKeepsThePlaceholderAndReselectingTheTabLoadsAgain) {
  api_->records = {std::unexpected(ApiError::Server), kt::ScriptedLoginApi::Record{"fresh", "https://x.example/q"}};
  mount();
  open_qr();
  EXPECT_EQ(state().qr_state, components::QrLoginState(qr::Error{ShownText::literal("获取二维码失败"), 0}));
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Failed to get QR code: Server"));
  EXPECT_EQ(published()["qr_image"], nullptr);
  // Without a record there is nothing to ask about, so time passing causes no polls.
  clock_->advance(3s);
  EXPECT_TRUE(api_->polled.empty());
  page_->select_method(LoginMethod::Password);
  // Returning to the tab fetches again here because no record is held; with one at hand, the page
  // would resume it instead.
  open_qr();
  EXPECT_EQ(api_->record_count, 2);
  EXPECT_EQ(state().qr_uuid, "fresh");
}

TEST_F(LoginPage, LeavingThePageEndsBothTasksEvenWithACallUnderWay) {
  mount();
  // Closed before the tab is opened, so the very first request is still waiting when the page is
  // destroyed.
  api_->uuid_gate.close();
  open_qr();
  ASSERT_EQ(api_->uuid_gate.parked(), 1u);
  page_.reset();
  EXPECT_FALSE(store_.pages().contains("login"));
  // The request could complete from here on. If the page's tasks had outlived it, the record would
  // arrive and polling would begin within the five seconds.
  api_->uuid_gate.open();
  clock_->advance(5s);
  EXPECT_TRUE(api_->polled.empty());
  // The page's commands go with it, so a later dispatch cannot reach a destroyed page.
  EXPECT_FALSE(commands_.contains("login.submit_password"));
}

}  // namespace
