// The API client against the in-process demo service, over real HTTP with libcurl.
// Every test also checks that no token, password or code reached a log line.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>

#include "api/client.hpp"
#include "api/curl_transport.hpp"
#include "servers.hpp"
#include "service.hpp"
#include "support/log_capture.hpp"
#include "support/run_awaitable.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrune::api;
using kestrune::demo::Behaviour;
using kestrune::demo::DemoService;
using kestrune::storage::CipherConfig;
using kestrune::storage::Storage;
using kestrune::storage::StorageDirs;
using spdlog::level::err;
using spdlog::level::info;

// The demo service is addressed by path: the same string picks the answer in set_behaviour, the
// tally in count and the recorded request in last. A path that differs from what the client sends
// would make those checks look at nothing.
constexpr const char* server_list_path = "/api/server/server_list";
constexpr const char* profile_path = "/api/user/profile";
constexpr const char* refresh_path = "/api/authentication/login_refresh";
constexpr const char* change_password_path = "/api/user/change_password";

// With automatic movement off, a QR record does not advance by timer in the middle of a test; the
// QR test moves its records itself with advance_qr and expire_qr.
DemoService::Options demo_options() {
  DemoService::Options options;
  options.qr.automatic = false;
  return options;
}

// Each test gets its own service, settings directory, client and log capture, so tokens and
// recorded requests do not leak between tests. Coroutines are run on app_ by the test thread,
// while pool_ is the executor handed to the client.
class ApiAgainstDemoService : public ::testing::Test {
 protected:
  // The order matters: the client is built from the storage and from the base URL of the started
  // service. That is also why client_ is an optional rather than a plain member.
  void SetUp() override {
    ASSERT_TRUE(service_.start());
    storage_ = load_storage();
    client_.emplace(make_client(service_.base_url()));
  }

  // Gathers the known passwords, whatever credentials the recorded requests carried and the tokens
  // still in the store, then searches each captured log line for them. A test that uses a new
  // password it does not send in one of the fields below has to add it to the fixed set.
  void TearDown() override {
    std::set<std::string> secrets = {"demo1234", "free1234", "newpass1"};
    for (const auto& request : service_.requests()) {
      if (auto auth = request.header("authorization"); auth && auth->starts_with("Bearer ")) {
        // Seven is the length of "Bearer " with its space, so "Bearer abc" yields "abc"; the token
        // is found in a log even when it stands there without the prefix.
        secrets.insert(auth->substr(7));
      }
      // With exceptions turned off, a body that is empty or not JSON parses to a discarded value,
      // which is not an object, so the next line skips it.
      auto body = nlohmann::json::parse(request.body, nullptr, false);
      if (!body.is_object()) continue;
      for (const char* key : {"password", "password_current", "code", "refresh_token"}) {
        if (body.contains(key) && body[key].is_string()) secrets.insert(body[key].get<std::string>());
      }
    }
    // The store adds tokens that the service handed out but that no recorded request has carried
    // yet.
    if (auto t = storage_->access_token()) secrets.insert(*t);
    if (auto t = storage_->refresh_token()) secrets.insert(*t);
    for (const auto& line : logs_.lines()) {
      for (const auto& secret : secrets) {
        // Very short values would match ordinary log text by chance, and an empty one would be
        // found in every line.
        if (secret.size() >= 4) {
          EXPECT_EQ(line.text.find(secret), std::string::npos) << "secret in log: " << line.text;
        }
      }
    }
  }

  // Builds a new Storage from the same directories. Tests call it again after an action to see
  // what reached the disk, since storage_ could hold values in memory that were not written.
  std::shared_ptr<Storage> load_storage() const {
    return Storage::load(StorageDirs{dir_.path() / "config", dir_.path() / "home"}, CipherConfig::from_environment());
  }

  // Leaves the transport null. Tests that need their own time limits or a stop token pass a
  // CurlTransport to ApiClient::create themselves.
  ApiClient make_client(std::string base) {
    return ApiClient::create(storage_, {pool_.get_executor(), nullptr, {}, std::move(base), {}});
  }

  // Lets a test use a coroutine's result like that of a plain call, by running it to its end on
  // app_.
  template <typename T>
  T run(asio::awaitable<T> task) {
    return kestrune::testing::run_awaitable(app_, std::move(task));
  }

  // Signs in and then forgets the recorded requests, so that what a test inspects afterwards comes
  // from its own calls. TearDown still covers the password through its fixed set. On failure the
  // test is marked failed and goes on with an empty model.
  models::LoginResponseModel sign_in() {
    auto login = run(client_->password_login("demo", "demo1234"));
    EXPECT_TRUE(login);
    service_.clear_requests();
    return login.value_or(models::LoginResponseModel{});
  }

  // Searches from the newest request backwards, so after a retry it returns the second attempt.
  // GoogleTest's ASSERT macros need a void function, hence ADD_FAILURE and an empty record when
  // the path was not requested.
  kestrune::demo::RecordedRequest last(const std::string& path) const {
    auto all = service_.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->path == path) return *it;
    }
    ADD_FAILURE() << "no request to " << path;
    return {};
  }

  // Members are destroyed in reverse order: the client and storage go first, then pool_ joins its
  // threads, and the service, log capture and directory go after that. Work still on the pool
  // therefore does not outlive what it may use.
  kestrune::testing::TempDir dir_;
  kestrune::testing::LogCapture logs_;
  DemoService service_{demo_options()};
  asio::io_context app_;
  asio::thread_pool pool_{2};
  std::shared_ptr<Storage> storage_;
  std::optional<ApiClient> client_;
};

TEST_F(ApiAgainstDemoService, PasswordSignInStoresTheTokensAndUnlocksTheAccountData) {
  auto login = run(client_->password_login("demo", "demo1234"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "demo");
  // A second Storage shows that signing in saved both tokens to disk and did not just set them in
  // the running client.
  auto reloaded = load_storage();
  EXPECT_EQ(reloaded->access_token(), login->access_token);
  EXPECT_EQ(reloaded->refresh_token(), login->refresh_token);

  auto profile = run(client_->get_user_profile());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->username, "demo");
  EXPECT_EQ(profile->vpn.plan, models::Plan::Plus);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // plan_expire_in is an absolute Unix time in seconds. Less the current time it should be about
  // 20 * 86400 = 1728000, and the 60 seconds of tolerance absorb the time the test takes.
  EXPECT_NEAR(*profile->vpn.plan_expire_in - now.count(), 20 * 86400, 60);
  EXPECT_EQ(last(profile_path).header("authorization"), "Bearer " + login->access_token);
  // The request has no body but still has to state a length of zero; the same holds for the server
  // list, QR and logout requests checked in this suite.
  EXPECT_EQ(last(profile_path).header("content-length"), "0");

  auto servers = run(client_->get_server_list());
  ASSERT_TRUE(servers);
  ASSERT_EQ(servers->size(), kestrune::demo::demo_servers.size());
  EXPECT_EQ((*servers)[0].ip, "127.0.0.11");
  const auto list_request = last(server_list_path);
  EXPECT_FALSE(list_request.header("authorization")) << "the server list never carries the token";
  EXPECT_EQ(list_request.header("content-length"), "0");
  EXPECT_EQ(list_request.header("accept-language"), "en");
  EXPECT_EQ(list_request.header("user-agent"), default_user_agent());
}

TEST_F(ApiAgainstDemoService, A401IsAnsweredByExactlyOneRenewalAndOneRetry) {
  const auto login = sign_in();
  // The first list request is refused and the next is answered normally, so the call succeeds if
  // the client renews its tokens and tries again.
  service_.set_behaviour(server_list_path, Behaviour::Unauthorized401Once);
  auto servers = run(client_->get_server_list());
  ASSERT_TRUE(servers);
  // Two list requests are the refused one and its retry; one refresh request lies between them.
  EXPECT_EQ(service_.count(server_list_path), 2u);
  EXPECT_EQ(service_.count(refresh_path), 1u);
  EXPECT_TRUE(logs_.has(info, "Token expired, attempting to refresh..."));
  EXPECT_TRUE(logs_.has(info, "Token refreshed successfully, retrying request..."));

  // The renewal proves itself by the refresh token in its body, so the expired bearer must not go
  // along with it.
  const auto renewal = last(refresh_path);
  EXPECT_FALSE(renewal.header("authorization"));
  EXPECT_EQ(nlohmann::json::parse(renewal.body), (nlohmann::json{{"refresh_token", login.refresh_token}}));
  // The service rotates the refresh token; the new pair is what the store now holds.
  auto reloaded = load_storage();
  EXPECT_NE(reloaded->refresh_token(), login.refresh_token);
  // The running client and the settings file must agree on the new access token, or the next start
  // would use a different one from this run.
  EXPECT_EQ(run(client_->configuration()).bearer_access_token, reloaded->access_token());
}

TEST_F(ApiAgainstDemoService, A401OnTheRetryGivesNetworkWithoutASecondRenewal) {
  sign_in();
  // Here the retry is refused as well. The counts stay at two and one, which shows that the client
  // does not loop between renewing and retrying.
  service_.set_behaviour(server_list_path, Behaviour::Unauthorized401Always);
  auto servers = run(client_->get_server_list());
  ASSERT_FALSE(servers);
  // The renewal itself worked, so the sign-in is not over and the caller gets Network rather than
  // TokenExpired.
  EXPECT_EQ(servers.error(), ApiError::Network);
  EXPECT_EQ(service_.count(server_list_path), 2u);
  EXPECT_EQ(service_.count(refresh_path), 1u);
  EXPECT_TRUE(logs_.has(err, "Retry get_server_list failed: error in response: status code 401 Unauthorized"));
}

TEST_F(ApiAgainstDemoService, OtherFailuresGiveNetworkWithoutRenewal) {
  sign_in();
  // Pairs each kind of bad answer with the log line it must cause. HTTP errors, wrong content
  // types, broken JSON and missing fields have different texts, while the caller sees Network for
  // each. The Dropped entry stops after "http: " and so leaves the transport's own wording open.
  const std::pair<Behaviour, const char*> cases[] = {
      {Behaviour::ProblemDetails500,
       "get_server_list failed: error in response: status code 500 Internal Server Error"},
      {Behaviour::ProblemDetails400, "get_server_list failed: error in response: status code 400 Bad Request"},
      {Behaviour::HtmlSuccess,
       "get_server_list failed: error in json: Received `text/html` content type response that cannot be converted "
       "to `models::ServerV2ListResponseModel`"},
      {Behaviour::MalformedJson, "get_server_list failed: error in json: malformed JSON"},
      {Behaviour::MissingKeys, "get_server_list failed: error in json: missing field `servers`"},
      {Behaviour::Dropped, "get_server_list failed: error in http: "},
  };
  for (const auto& [behaviour, line] : cases) {
    service_.set_behaviour(server_list_path, behaviour);
    auto servers = run(client_->get_server_list());
    ASSERT_FALSE(servers) << line;
    EXPECT_EQ(servers.error(), ApiError::Network);
    // Captured lines pile up over the loop. A round proves its own line because no earlier entry
    // has the same text, which a new entry has to respect.
    EXPECT_TRUE(logs_.has(err, line)) << line;
  }
  EXPECT_EQ(service_.count(refresh_path), 0u);
}

TEST_F(ApiAgainstDemoService, WithoutARefreshTokenA401EndsTheSignInWithoutARequestOrAWrite) {
  // Nobody has signed in, so the profile request goes out without a bearer and is refused. With no
  // refresh token to send, the renewal fails inside the client and the refresh path stays
  // untouched.
  auto profile = run(client_->get_user_profile());
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), ApiError::TokenExpired);
  EXPECT_EQ(service_.count(refresh_path), 0u);
  EXPECT_FALSE(last(profile_path).header("authorization"));
  EXPECT_TRUE(logs_.has(err, "Failed to refresh token: TokenExpired"));
  // Loading the storage did not create the file either, so its absence shows that there was no
  // write to clear tokens that were not there.
  EXPECT_FALSE(std::filesystem::exists(storage_->config_path())) << "the settings file was written";
}

TEST_F(ApiAgainstDemoService, AFailedRenewalClearsTheBearerAndBothStoredTokens) {
  sign_in();
  // The service answers the renewal with a refusal, which settles that the refresh token is no
  // longer good. That ends the sign-in, unlike the dropped connection in the next test.
  service_.set_behaviour(refresh_path, Behaviour::ProblemDetails400);
  service_.accounts().expire_access_tokens();
  auto profile = run(client_->get_user_profile());
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), ApiError::TokenExpired);
  EXPECT_TRUE(logs_.has(err, "Token refresh failed: error in response: status code 400 Bad Request"));
  // Both places have to be cleared: the bearer in the running client and the pair on disk, which
  // would otherwise come back at the next start.
  EXPECT_FALSE(run(client_->configuration()).bearer_access_token);
  auto reloaded = load_storage();
  EXPECT_FALSE(reloaded->access_token());
  EXPECT_FALSE(reloaded->refresh_token());

  service_.reset_behaviours();
  (void)run(client_->get_user_profile());
  // The result of the call is ignored because it is expected to fail; what counts is that the old
  // bearer is no longer sent.
  EXPECT_FALSE(last(profile_path).header("authorization"));
}

TEST_F(ApiAgainstDemoService, ARenewalCutOffByTheNetworkKeepsBothTokens) {
  const auto login = sign_in();
  // A cut connection says nothing about whether the refresh token is still valid. The caller gets
  // Network, and both tokens stay so that a short outage does not sign the user out.
  service_.set_behaviour(refresh_path, Behaviour::Dropped);
  service_.accounts().expire_access_tokens();
  auto profile = run(client_->get_user_profile());
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), ApiError::Network);
  EXPECT_TRUE(logs_.has(err, "Token refresh failed: error in http: "));
  EXPECT_EQ(run(client_->configuration()).bearer_access_token, login.access_token);
  auto reloaded = load_storage();
  EXPECT_EQ(reloaded->access_token(), login.access_token);
  EXPECT_EQ(reloaded->refresh_token(), login.refresh_token);

  service_.reset_behaviours();
  // The access token is still expired, so this call goes through refusal, renewal and retry again,
  // this time with a service that answers.
  auto again = run(client_->get_user_profile());
  EXPECT_TRUE(again) << "the kept refresh token renews once the service answers";
}

TEST_F(ApiAgainstDemoService, AnExpiredAccessTokenIsRenewedWithoutTheCallerNoticing) {
  sign_in();
  service_.accounts().expire_access_tokens();
  auto profile = run(client_->get_user_profile());
  ASSERT_TRUE(profile);
  // The refused request and its retry both count, although the caller sees one successful call.
  EXPECT_EQ(service_.count(profile_path), 2u);
  EXPECT_EQ(service_.count(refresh_path), 1u);
}

TEST_F(ApiAgainstDemoService, ALanguageChangeWaitsForTheRequestInFlightAndAppliesToTheNext) {
  // The timing: the list request starts at once and its answer takes 400 ms, while the language
  // change is asked for after 100 ms and so falls inside the transfer.
  service_.set_slow_delay(std::chrono::milliseconds(400));
  service_.set_behaviour(server_list_path, Behaviour::Slow);
  bool first_done = false;
  asio::co_spawn(
      app_,
      [&]() -> asio::awaitable<void> {
        auto servers = co_await client_->get_server_list();
        first_done = servers.has_value();
      },
      asio::detached);
  asio::co_spawn(
      app_,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(app_, std::chrono::milliseconds(100));
        co_await timer.async_wait(asio::use_awaitable);
        co_await client_->update_language(kestrune::i18n::Language::Ja);
      },
      asio::detached);
  // Returns when both coroutines have finished, so the checks below see the completed request and
  // the completed language change.
  app_.run();
  ASSERT_TRUE(first_done);
  EXPECT_EQ(last(server_list_path).header("accept-language"), "en");
  EXPECT_TRUE(logs_.has(info, "API client language updated to: ja"));

  // Without this the next request would be slowed down too. It is the first one sent after the
  // change and must carry the new language.
  service_.reset_behaviours();
  ASSERT_TRUE(run(client_->get_server_list()));
  EXPECT_EQ(last(server_list_path).header("accept-language"), "ja");
}

TEST_F(ApiAgainstDemoService, EmailSignInSendsExactlyTheAddressAndTheCode) {
  auto sent = run(client_->email_login_send_code("mailonly@kestrune.example"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->resend, 60);
  // No mail is delivered here; the test reads the code from the service's account book in place of
  // the user's inbox.
  const auto code = service_.accounts().last_code("mailonly@kestrune.example");
  ASSERT_TRUE(code);
  auto login = run(client_->email_login("mailonly@kestrune.example", *code));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "mailonly");
  // Compares the raw text rather than parsed JSON, so an additional field or another key order
  // also fails the test. The doubled braces in the format string stand for single ones.
  EXPECT_EQ(last("/api/authentication/email_login").body,
            fmt::format(R"({{"email":"mailonly@kestrune.example","code":"{}"}})", *code));
  EXPECT_EQ(load_storage()->access_token(), login->access_token);

  // The rejected code travels in the "code" field as well, so TearDown also looks for it in the
  // logs.
  auto wrong = run(client_->email_login("mailonly@kestrune.example", "000000x"));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(logs_.has(err, "Email login failed: error in response: status code 400 Bad Request"));
}

TEST_F(ApiAgainstDemoService, FailedSignInsStoreNothing) {
  auto wrong = run(client_->password_login("demo", "wrong-password"));
  ASSERT_FALSE(wrong);
  // A wrong password is reported as Network, with the status found in the log; there is no session
  // here that could have expired.
  EXPECT_EQ(wrong.error(), ApiError::Network);
  EXPECT_TRUE(logs_.has(err, "Login request failed: error in response: status code 400 Bad Request"));

  // The service reports success but leaves out the refresh token. The answer has to be rejected as
  // a whole, so that no half-filled pair becomes the bearer or reaches the disk.
  service_.set_behaviour("/api/authentication/password_login", Behaviour::MissingKeys);
  auto partial = run(client_->password_login("demo", "demo1234"));
  ASSERT_FALSE(partial);
  EXPECT_TRUE(logs_.has(err, "Login request failed: error in json: missing field `refresh_token`"));
  EXPECT_FALSE(run(client_->configuration()).bearer_access_token);
  EXPECT_FALSE(std::filesystem::exists(storage_->config_path()));
}

TEST_F(ApiAgainstDemoService, ChangePasswordSendsOnlyWhatItIsGivenAndMaps401ToTokenExpired) {
  sign_in();
  // An absent current password must be left out of the body, not sent as null or as an empty
  // string.
  auto without_current = run(client_->change_password("newpass1", std::nullopt));
  ASSERT_FALSE(without_current) << "the demo account has a password, so the current one is required";
  EXPECT_EQ(last(change_password_path).body, R"({"password":"newpass1"})");
  EXPECT_TRUE(logs_.has(err, "change_password failed: error in response: status code 400 Bad Request"));

  ASSERT_TRUE(run(client_->change_password("newpass1", std::string("demo1234"))));
  EXPECT_EQ(last(change_password_path).body, R"({"password":"newpass1","password_current":"demo1234"})");
  // Signing in with the new password shows that the service really applied the change.
  EXPECT_TRUE(run(client_->password_login("demo", "newpass1")));

  service_.set_behaviour(change_password_path, Behaviour::Unauthorized401Always);
  auto expired = run(client_->change_password("newpass2", std::string("newpass1")));
  ASSERT_FALSE(expired);
  // Unlike the server list and the profile, this call does not renew and retry on a 401. It
  // reports TokenExpired at once, and the refresh count below stays at zero.
  EXPECT_EQ(expired.error(), ApiError::TokenExpired);
  EXPECT_TRUE(logs_.has(err, "change_password failed: token expired"));
  EXPECT_EQ(service_.count(refresh_path), 0u);
  EXPECT_TRUE(load_storage()->refresh_token()) << "change_password never touches the stored tokens";
}

TEST_F(ApiAgainstDemoService, AQrRecordMovesFromWaitingThroughScannedToConfirmed) {
  auto record = run(client_->get_qr_code_uuid());
  ASSERT_TRUE(record);
  // The address shown as a QR code has to contain the record's uuid, which ties a scan to the
  // record being polled.
  EXPECT_NE(record->url.find(record->uuid), std::string::npos);
  const auto get_uuid = last("/api/authenticationqrcode/get_uuid");
  EXPECT_EQ(get_uuid.header("content-length"), "0");
  EXPECT_FALSE(get_uuid.header("authorization"));

  auto waiting = run(client_->check_qr_code_status(record->uuid));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, models::QrCodeScanStatus::Waiting);
  EXPECT_GT(*waiting->expir, 0);
  // Each advance_qr call moves the record by one state: the first from Waiting to Scanned, the
  // second to Confirmed. The client learns of it by asking again.
  ASSERT_TRUE(service_.accounts().advance_qr(record->uuid));
  auto scanned = run(client_->check_qr_code_status(record->uuid));
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->status, models::QrCodeScanStatus::Scanned);
  ASSERT_TRUE(service_.accounts().advance_qr(record->uuid));
  auto confirmed = run(client_->check_qr_code_status(record->uuid));
  ASSERT_TRUE(confirmed);
  ASSERT_EQ(confirmed->status, models::QrCodeScanStatus::Confirmed);
  // The tokens arrive inside the status answer, so a confirmed record without a login result would
  // leave nothing to sign in with.
  ASSERT_TRUE(confirmed->login_result);

  // Saving the pair is what completes the QR sign-in; the profile call after it succeeds with
  // those tokens.
  ASSERT_TRUE(run(client_->save_tokens(confirmed->login_result->access_token, confirmed->login_result->refresh_token)));
  EXPECT_TRUE(run(client_->get_user_profile()));

  // Expiry needs a fresh record, as the first one is already confirmed. An expired record is a
  // successful answer with its own status, not an error.
  auto abandoned = run(client_->get_qr_code_uuid());
  ASSERT_TRUE(abandoned);
  ASSERT_TRUE(service_.accounts().expire_qr(abandoned->uuid));
  auto expired = run(client_->check_qr_code_status(abandoned->uuid));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, models::QrCodeScanStatus::Expired);
}

TEST_F(ApiAgainstDemoService, LogoutSignsOutLocallyAndAtTheService) {
  const auto login = sign_in();
  run(client_->logout());
  const auto logout = last("/api/authentication/logout");
  // The service needs the bearer to know which session to end, so the request must be built before
  // the client drops its tokens.
  EXPECT_EQ(logout.header("authorization"), "Bearer " + login.access_token);
  EXPECT_EQ(logout.header("content-length"), "0");
  EXPECT_FALSE(run(client_->configuration()).bearer_access_token);
  EXPECT_FALSE(load_storage()->refresh_token());
  EXPECT_FALSE(service_.accounts().account_for(login.access_token)) << "the service ended the session";
}

TEST_F(ApiAgainstDemoService, LogoutWithoutAReachableServiceStillClearsTheTokens) {
  sign_in();
  // Stopped after the sign-in, so there are tokens to clear and the logout request cannot succeed.
  // Signing out locally must not depend on that request.
  service_.stop();
  run(client_->logout());
  EXPECT_FALSE(run(client_->configuration()).bearer_access_token);
  auto reloaded = load_storage();
  EXPECT_FALSE(reloaded->access_token());
  EXPECT_FALSE(reloaded->refresh_token());
}

TEST_F(ApiAgainstDemoService, AServiceThatStopsAnsweringFailsTheCallInsteadOfHangingIt) {
  // The service stays silent for 2 seconds, longer than the 1 second limit given here, so the
  // transfer is ended by the client and reported as Network.
  auto transport = std::make_shared<CurlTransport>(CurlLimits{std::chrono::seconds(2), std::chrono::seconds(1)});
  auto client = ApiClient::create(storage_, {pool_.get_executor(), transport, {}, service_.base_url(), {}});
  service_.set_slow_delay(std::chrono::milliseconds(2000));
  service_.set_behaviour(server_list_path, Behaviour::Slow);
  auto servers = run(client.get_server_list());
  ASSERT_FALSE(servers);
  EXPECT_EQ(servers.error(), ApiError::Network);
  EXPECT_TRUE(logs_.has(err, "get_server_list failed: error in http: "));
}

TEST_F(ApiAgainstDemoService, AnswersWithoutEndOrBeyondTheSizeCapFailTheCall) {
  sign_in();
  // The stall limit alone never fires on a drip; the total deadline does.
  auto transport = std::make_shared<CurlTransport>(CurlLimits{.connect_timeout = std::chrono::seconds(5),
                                                              .stall_timeout = std::chrono::seconds(30),
                                                              .total_timeout = std::chrono::seconds(2)});
  auto client = ApiClient::create(storage_, {pool_.get_executor(), transport, {}, service_.base_url(), {}});
  // Drip is stopped by the 2 second total limit, since its steady trickle does not count as a
  // stall. Bomb is stopped by the size cap of 4 * 1024 * 1024 = 4194304 bytes, whatever time is
  // left.
  const std::pair<Behaviour, const char*> cases[] = {
      {Behaviour::Drip, "get_server_list failed: error in http: Operation timed out"},
      {Behaviour::Bomb, "get_server_list failed: error in http: response body larger than 4194304 bytes"},
      {Behaviour::Dropped, "get_server_list failed: error in http: "},
  };
  for (const auto& [behaviour, line] : cases) {
    service_.set_behaviour(server_list_path, behaviour);
    auto servers = run(client.get_server_list());
    ASSERT_FALSE(servers) << line;
    EXPECT_EQ(servers.error(), ApiError::Network) << line;
    EXPECT_TRUE(logs_.has(err, line)) << line;
  }
  EXPECT_EQ(service_.count(refresh_path), 0u);
  EXPECT_TRUE(storage_->refresh_token()) << "none of these ends the sign-in";
}

TEST_F(ApiAgainstDemoService, ShutdownEndsATransferInFlight) {
  std::stop_source shutdown;
  // With 600 seconds for both the stall and the total limit, neither can end the dripping answer
  // during the test, which leaves the stop request as the cause.
  auto transport = std::make_shared<CurlTransport>(CurlLimits{.connect_timeout = std::chrono::seconds(5),
                                                              .stall_timeout = std::chrono::seconds(600),
                                                              .total_timeout = std::chrono::seconds(600)},
                                                   shutdown.get_token());
  auto client = ApiClient::create(storage_, {pool_.get_executor(), transport, {}, service_.base_url(), {}});
  service_.set_behaviour(server_list_path, Behaviour::Drip);
  // An empty optional means the call is still running, which the waiting loop below can tell apart
  // from a finished call that holds an error.
  std::optional<std::expected<std::vector<models::ServerV2>, ApiError>> result;
  asio::co_spawn(app_, client.get_server_list(), [&](std::exception_ptr, auto value) { result = std::move(value); });
  app_.restart();
  while (service_.count(server_list_path) == 0) app_.run_one_for(std::chrono::milliseconds(10));
  // Asked for once the service has recorded the request, so that the stop meets a transfer under
  // way and not a call that has yet to start.
  shutdown.request_stop();
  while (!result) app_.run_one_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(*result);
  EXPECT_TRUE(logs_.has(err, "get_server_list failed: error in http: transfer cancelled: the program is closing"));
}

// Uses the account book directly, without HTTP or the fixture, because the fixture's service has
// automatic movement switched off.
TEST(DemoServiceQr, RecordsTurnScannedThenConfirmedOnTheirOwn) {
  kestrune::demo::AccountBook book(
      std::chrono::seconds(60),
      {std::chrono::milliseconds(30), std::chrono::milliseconds(60), std::chrono::seconds(120), true});
  // The thresholds of 30 and 60 ms count from the creation of the record. After the first 40 ms
  // pause it is past 30 and reads 1 for scanned; after the second, at about 80 ms, it is past 60
  // and reads 2 for confirmed.
  const auto uuid = book.new_qr_record()["uuid"].get<std::string>();
  EXPECT_EQ((*book.qr_status(uuid))["status"], 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ((*book.qr_status(uuid))["status"], 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  const auto confirmed = *book.qr_status(uuid);
  EXPECT_EQ(confirmed["status"], 2);
  EXPECT_EQ(confirmed["login_result"]["username"], "demo");
}

}  // namespace
