/*
 * Loads the user's profile into the store, draws the card from there and opens the subscription
 * page on command. The constructor stores Loading, publishes a first view and spawns load(), whose
 * result goes back to the store, where the watch picks it up and redraws. An expired token signs
 * the user out instead of showing an error. load() tests the shared alive flag after its wait,
 * since the card may be gone by then.
 */
#include "components/user_profile_card/user_profile_card.hpp"

#include <chrono>

#include "components/user_profile_card/profile_view.hpp"
#include "i18n/translations.hpp"
#include "log/log.hpp"

namespace kestrune::components {
namespace {

using app::CommandError;

std::int64_t system_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

UserProfileCard::UserProfileCard(app::PageContext& context, ProfileCardDeps deps)
    : PageModel(context, "user_profile_card"), deps_(std::move(deps)) {
  // publish_view() calls `now` without a test, so the default must be in place before the first
  // drawing.
  if (!deps_.now) deps_.now = system_now;
  spdlog::info("[UserProfile] Component mounted");
  app::SliceSet on;
  on.set(static_cast<std::size_t>(app::Slice::Profile));
  on.set(static_cast<std::size_t>(app::Slice::Language));
  watch_ = store().watch(on, [this] { publish_view(); });
  // Replaces whatever profile the store still holds, so the card does not open with old data.
  store().set_profile(app::profile_state::Loading{});
  publish_view();

  add_command("profile.subscribe", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
    // The command returns before the page is opened, so its success says only that the arguments
    // were valid.
    spawn([this, alive = alive_] { return open_subscription(alive); });
    return {};
  });
  spawn([this, alive = alive_] { return load(alive); });
}

UserProfileCard::~UserProfileCard() {
  *alive_ = false;
  store().unsubscribe(watch_);
}

void UserProfileCard::publish_view() {
  // The time is read at each drawing, so the expiry class moves on only when something triggers a
  // redraw.
  publish(profile_view(store().profile(), i18n::translations(store().language()), deps_.now()));
}

asio::awaitable<void> UserProfileCard::load(Alive alive) {
  auto result = co_await deps_.api->get_user_profile();
  if (!*alive) co_return;
  if (result) {
    store().set_profile(app::profile_state::Loaded{std::move(*result)});
    co_return;
  }
  // Other errors leave the session alone and show as Failed.
  if (result.error() == api::ApiError::TokenExpired) {
    spdlog::info("Token expired in UserProfileCard, logging out...");
    // The router takes a signed-out user to the login page, which ends this card.
    store().set_auth(app::LoggedOut{});
    co_return;
  }
  store().set_profile(app::profile_state::Failed{std::string(api::to_string(result.error()))});
}

asio::awaitable<void> UserProfileCard::open_subscription(Alive alive) {
  if (!deps_.opener) co_return;
  // The token is fetched at the click, not when the card is built; without a source for it the
  // address carries none.
  auto url = subscription_url(deps_.web_base_url, deps_.access_token ? deps_.access_token() : std::nullopt);
  // The work passed to blocking() holds only this pointer and its own address text, so it never
  // reaches into the card. The opener is not owned and must outlive the call.
  auto* opener = deps_.opener;
  // The address carries the token: it is never logged.
  auto open = [opener, url = std::move(url)] { return opener->open(url); };
  // A failure has nowhere to show on the card; the browser simply does not appear.
  (void)co_await blocking(std::move(open));
  (void)alive;
}

app::PageFactory user_profile_card_page(std::function<ProfileCardDeps(app::PageContext&)> deps) {
  return [deps = std::move(deps)](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    return std::make_unique<UserProfileCard>(context, deps(context));
  };
}

}  // namespace kestrune::components
