// Client paths that need a failure the demo service cannot produce: a settings file
// that cannot be written, and transport errors whose wording mentions expiry or 401.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <fstream>
#include <functional>
#include <mutex>

#include "api/client.hpp"
#include "support/log_capture.hpp"
#include "support/run_awaitable.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrune::api;
using kestrune::storage::CipherConfig;
using kestrune::storage::Storage;
using kestrune::storage::StorageData;
using kestrune::testing::run_awaitable;

// Stands in for the network: it notes the URL of each request and lets the callback decide the
// answer. The mutex is there because requests may arrive on pool threads while the test thread
// asks for counts.
class FakeTransport final : public HttpTransport {
 public:
  using Respond = std::function<std::expected<HttpResponse, HttpFailure>(const HttpRequest&)>;
  explicit FakeTransport(Respond respond) : respond_(std::move(respond)) {}
  std::expected<HttpResponse, HttpFailure> post(const HttpRequest& request) override {
    {
      // The lock covers only the note, so the callback runs unlocked and may call count() without
      // a deadlock. A callback that changes state of its own must guard that state itself.
      std::lock_guard lock(mutex_);
      urls_.push_back(request.url);
    }
    return respond_(request);
  }
  // Compares only the end of the URL, so the base address does not matter. The count covers
  // everything since this transport was made.
  std::size_t count(std::string_view suffix) {
    std::lock_guard lock(mutex_);
    return std::count_if(urls_.begin(), urls_.end(), [&](const std::string& u) { return u.ends_with(suffix); });
  }

 private:
  Respond respond_;
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

// Serves as the answer to both a password login and a token renewal, as the two share one body
// shape.
const HttpResponse login_ok{200, "application/json",
                            R"({"id":1,"username":"demo","access_token":"new-access","refresh_token":"new-refresh"})"};

class ClientWithFakeTransport : public ::testing::Test {
 protected:
  // A settings file whose folder is a regular file, so every save fails.
  std::shared_ptr<Storage> unsaveable_storage() {
    std::ofstream(dir_ / "blocker") << "x";
    StorageData data;
    data.access_token = "old-access";
    data.refresh_token = "old-refresh";
    return std::make_shared<Storage>(dir_ / "blocker" / "config.data", data, CipherConfig::from_environment());
  }
  ApiClient client(std::shared_ptr<Storage> storage, FakeTransport::Respond respond) {
    transport_ = std::make_shared<FakeTransport>(std::move(respond));
    return ApiClient::create(std::move(storage), {pool_.get_executor(), transport_, {}, "https://api.example", {}});
  }

  // Members are destroyed in reverse order, so the directory goes last, after the pool has joined
  // its threads.
  kestrune::testing::TempDir dir_;
  asio::io_context app_;
  asio::thread_pool pool_{2};
  std::shared_ptr<FakeTransport> transport_;
  kestrune::testing::LogCapture logs_;
};

TEST_F(ClientWithFakeTransport, RenewalWhoseTokensCannotBeSavedKeepsTheSignInAndTheNewTokensInMemory) {
  auto storage = unsaveable_storage();
  // The old token earns a 401 on the profile call, the renewal then succeeds with new-access and
  // new-refresh, and the save fails last. The failure therefore comes after the service has
  // already handed out new tokens.
  auto api = client(storage, [](const HttpRequest& r) -> std::expected<HttpResponse, HttpFailure> {
    if (r.url.ends_with("/login_refresh")) return login_ok;
    return HttpResponse{401, "application/json", "[]"};
  });
  auto result = run_awaitable(app_, api.get_user_profile());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError::Network) << "the service renewed the sign-in; only the disk failed";
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Failed to save refreshed tokens: "));
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Failed to refresh token: Network"));
  EXPECT_EQ(transport_->count("/api/user/profile"), 1u) << "no retry after a failed renewal";
  // Although the call failed, both the client and the storage object hold the new tokens in
  // memory. Falling back to the old pair would leave the client with an access token the service
  // has just rejected.
  EXPECT_EQ(run_awaitable(app_, api.configuration()).bearer_access_token, "new-access");
  EXPECT_EQ(storage->refresh_token(), "new-refresh");
}

TEST_F(ClientWithFakeTransport, SignInWhoseTokensCannotBeSavedFailsAsNetwork) {
  auto storage = unsaveable_storage();
  auto api = client(storage, [](const HttpRequest&) -> std::expected<HttpResponse, HttpFailure> { return login_ok; });
  auto result = run_awaitable(app_, api.password_login("demo", "pw"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError::Network);
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Failed to save tokens: "));
  // The caller sees a failed login, yet the client already carries the new token, just as after a
  // renewal that could not be saved.
  EXPECT_EQ(run_awaitable(app_, api.configuration()).bearer_access_token, "new-access");
}

// Failures whose wording once passed for an expired sign-in: none of them renews, and none
// of them touches the stored tokens.
TEST_F(ClientWithFakeTransport, TransportAndParseFailuresNeverRenewOrSignOut) {
  // Each text holds a trap for a search by wording, such as 401 inside 14010 and 4012. The last
  // body is 12 characters of JSON plus 389 spaces, so the input ends after exactly 401 bytes.
  const std::pair<const char*, std::expected<HttpResponse, HttpFailure>> cases[] = {
      {"refused", std::unexpected(HttpFailure{HttpFailure::Kind::Transport,
                                              "Failed to connect to 127.0.0.1 port 14010 after 0 ms: Couldn't "
                                              "connect to server"})},
      {"cut body",
       std::unexpected(HttpFailure{HttpFailure::Kind::Transport, "transfer closed with 401 bytes remaining to read"})},
      {"slow", std::unexpected(HttpFailure{HttpFailure::Kind::Transport,
                                           "Operation timed out after 4012 ms with 0 bytes received"})},
      {"wrong clock",
       std::unexpected(HttpFailure{HttpFailure::Kind::Transport, "SSL certificate problem: certificate has expired"})},
      {"json cut at 401",
       HttpResponse{200, "application/json", std::string(R"({"servers":[)") + std::string(389, ' ')}},
  };
  for (const auto& [what, answer] : cases) {
    // A fresh folder and storage for each case keep a token change in one round from hiding in the
    // next. The io_context can be shared, because run_awaitable restarts it before every run.
    kestrune::testing::TempDir dir;
    auto storage = std::make_shared<Storage>(dir / "config.data", StorageData{}, CipherConfig::from_environment());
    storage->set_access_token("a");
    storage->set_refresh_token("r");
    // The lambda refers to the entry in cases, which outlives the client, and returns a copy, so
    // the same answer can be given to several requests.
    auto api = client(storage, [&](const HttpRequest&) { return answer; });
    auto servers = run_awaitable(app_, api.get_server_list());
    ASSERT_FALSE(servers) << what;
    EXPECT_EQ(servers.error(), ApiError::Network) << what;
    if (!answer) {  // the password change reads no body
      auto changed = run_awaitable(app_, api.change_password("new-password", std::nullopt));
      ASSERT_FALSE(changed) << what;
      EXPECT_EQ(changed.error(), ApiError::Network) << what;
    }
    // Covers both the server list and the password change, since they went through the same
    // transport in this round.
    EXPECT_EQ(transport_->count("/login_refresh"), 0u) << what;
    EXPECT_EQ(storage->access_token(), "a") << what;
    EXPECT_EQ(storage->refresh_token(), "r") << what;
    EXPECT_EQ(run_awaitable(app_, api.configuration()).bearer_access_token, "a") << what;
  }
}

TEST_F(ClientWithFakeTransport, ARenewalThatCannotReachTheServiceKeepsTheSignIn) {
  kestrune::testing::TempDir dir;
  auto storage = std::make_shared<Storage>(dir / "config.data", StorageData{}, CipherConfig::from_environment());
  storage->set_access_token("a");
  storage->set_refresh_token("r");
  auto api = client(storage, [](const HttpRequest& r) -> std::expected<HttpResponse, HttpFailure> {
    if (r.url.ends_with("/login_refresh")) {
      // The text says "expired", but it describes the connection and not the refresh token. Only
      // an answer from the service may end the sign-in, so the outcome has to be Network with both
      // tokens kept.
      return std::unexpected(HttpFailure{HttpFailure::Kind::Transport, "certificate has expired"});
    }
    return HttpResponse{401, "application/json", "[]"};
  });
  auto profile = run_awaitable(app_, api.get_user_profile());
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), ApiError::Network);
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Token refresh failed: error in http: certificate has expired"));
  EXPECT_TRUE(logs_.has(spdlog::level::err, "Failed to refresh token: Network"));
  EXPECT_EQ(storage->refresh_token(), "r");
  EXPECT_EQ(run_awaitable(app_, api.configuration()).bearer_access_token, "a");
  // The two setters above change memory only, so the file would exist only if the client had saved
  // something.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.data")) << "nothing was saved";
}

TEST_F(ClientWithFakeTransport, A403EndsTheSignInLikeA401) {
  kestrune::testing::TempDir dir;
  auto storage = std::make_shared<Storage>(dir / "config.data", StorageData{}, CipherConfig::from_environment());
  storage->set_refresh_token("r");
  // Both the profile call and the renewal get this 403. The first starts a renewal and the second
  // refuses it, which ends the sign-in: the error is TokenExpired and the stored refresh token is
  // gone. The single renewal request shows that a refused renewal is not tried again.
  auto api = client(storage, [](const HttpRequest&) -> std::expected<HttpResponse, HttpFailure> {
    return HttpResponse{403, "application/json", "[]"};
  });
  auto profile = run_awaitable(app_, api.get_user_profile());
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), ApiError::TokenExpired);
  EXPECT_EQ(transport_->count("/login_refresh"), 1u);
  EXPECT_FALSE(storage->refresh_token());
}

TEST_F(ClientWithFakeTransport, StartsWithTheStoredTokenLanguageAndPlatformUserAgent) {
  kestrune::testing::TempDir dir;
  StorageData data;
  data.access_token = "stored";
  data.language = kestrune::i18n::Language::System;
  auto storage = std::make_shared<Storage>(dir / "config.data", data, CipherConfig::from_environment());
  transport_ = std::make_shared<FakeTransport>([](const HttpRequest&) { return HttpResponse{}; });
  auto api = ApiClient::create(storage, {pool_.get_executor(),
                                         transport_,
                                         [](kestrune::i18n::Language) { return kestrune::i18n::Language::ZhTW; },
                                         std::nullopt,
                                         {}});
  auto configuration = run_awaitable(app_, api.configuration());
  EXPECT_EQ(configuration.bearer_access_token, "stored");
  EXPECT_EQ(configuration.user_agent, default_user_agent());
  EXPECT_TRUE(configuration.user_agent->starts_with("KestruneApp/0.6.0 ("));
  ASSERT_EQ(configuration.web_client.default_headers.size(), 1u);
  EXPECT_EQ(configuration.web_client.default_headers[0].value, "zh-TW");
}

}  // namespace
