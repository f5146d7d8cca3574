#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/api_error.hpp"
#include "api/client.hpp"
#include "api/generated/models/user_models.hpp"
#include "app/page_model.hpp"
#include "platform/url_opener.hpp"

namespace kestrune::components {

// The profile request (with the client's renew-once behaviour); the API client in the application.
class ProfileApi {
 public:
  virtual ~ProfileApi() = default;
  virtual asio::awaitable<std::expected<api::models::ProfileResponseModel, api::ApiError>> get_user_profile() = 0;
};

class ClientProfileApi final : public ProfileApi {
 public:
  explicit ClientProfileApi(api::ApiClient client) : client_(std::move(client)) {}
  asio::awaitable<std::expected<api::models::ProfileResponseModel, api::ApiError>> get_user_profile() override {
    co_return co_await client_.get_user_profile();
  }

 private:
  api::ApiClient client_;
};

struct ProfileCardDeps {
  std::shared_ptr<ProfileApi> api;
  platform::UrlOpener* opener = nullptr;
  std::string web_base_url;
  std::function<std::optional<std::string>()> access_token;  // the stored one
  std::function<std::int64_t()> now;                         // Unix seconds; the system clock when empty
};

// The home page's profile card: fetches the profile once per mount, publishes the card's
// face and opens the subscription page in the system browser.
class UserProfileCard final : public app::PageModel {
 public:
  UserProfileCard(app::PageContext& context, ProfileCardDeps deps);
  ~UserProfileCard() override;

 private:
  using Alive = std::shared_ptr<bool>;
  asio::awaitable<void> load(Alive alive);
  asio::awaitable<void> open_subscription(Alive alive);
  void publish_view();

  ProfileCardDeps deps_;
  Alive alive_ = std::make_shared<bool>(true);
  std::uint64_t watch_ = 0;
};

app::PageFactory user_profile_card_page(std::function<ProfileCardDeps(app::PageContext&)> deps);

}  // namespace kestrune::components
