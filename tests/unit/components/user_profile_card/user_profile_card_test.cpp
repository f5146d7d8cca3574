/*
 * Checks the user profile card at two levels. The first tests call the pure helpers, which turn an
 * expiry, a plan, a token or a load state into what the page shows, with a fixed time passed in.
 * The later ones build the real card over a scripted API, a recording URL opener and a real store,
 * mount it, let its queued work run out and read the result from the store's pages, the log or the
 * opener. A test scripts the API answer before mounting, because the card fetches as it mounts.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "components/user_profile_card/profile_view.hpp"
#include "components/user_profile_card/user_profile_card.hpp"
#include "i18n/translations.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace kestrune;
namespace kt = kestrune::testing;
using namespace std::chrono_literals;

const auto en = i18n::translations(i18n::Language::En);
// 2023-11-14 22:13:20 UTC. The late hour matters to the dates expected below: twelve hours on is
// already 2023-11-15.
constexpr std::int64_t now = 1'700'000'000;

// Fixes the language so that the texts compared in the card tests don't depend on the store's
// default.
app::StoreInit english() {
  app::StoreInit init;
  init.language = i18n::Language::En;
  return init;
}

// The class follows the whole days left, not the calendar date. 86400 seconds leave one day and
// read as expiring soon, while 12 hours leave zero whole days and read as expired, though both
// fall on 2023-11-15. Eight days already carry no class.
TEST(ProfileExpiry, DatesInUtcWithClassesByTimeLeft) {
  struct Case {
    // No value, zero and a negative number alike mean a plan without an end. A time too far ahead
    // to be written as a date, such as 2^60 seconds, gives Unknown instead of a wrapped date.
    std::optional<std::int64_t> expire;
    components::ExpiryView view;
  } cases[] = {
      {std::nullopt, {"Permanent", ""}},
      {0, {"Permanent", ""}},
      {-5, {"Permanent", ""}},
      {now + 30 * 86400, {"2023-12-14", ""}},
      {now + 8 * 86400, {"2023-11-22", ""}},
      {now + 2 * 86400, {"2023-11-16", "expiring-soon"}},
      {now + 86400, {"2023-11-15", "expiring-soon"}},
      {now + 12 * 3600, {"2023-11-15", "expired"}},
      {now - 86400, {"2023-11-13", "expired"}},
      {std::int64_t{1} << 60, {"Unknown", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(components::expiry_view(en, c.expire, now), c.view) << c.view.value;
}

// The flag is false for plan 1 and true for 2 to 4; the text is the plan's name in the given
// language.
TEST(ProfileBadge, FreeForPlanOneAndVipWithThePlanNameAbove) {
  EXPECT_EQ(components::plan_badge(en, 1), (components::PlanBadge{false, "Free"}));
  EXPECT_EQ(components::plan_badge(en, 2), (components::PlanBadge{true, "Basic"}));
  EXPECT_EQ(components::plan_badge(en, 3), (components::PlanBadge{true, "Plus"}));
  EXPECT_EQ(components::plan_badge(en, 4), (components::PlanBadge{true, "Ultimate"}));
}

TEST(ProfileSubscription, CarriesTheTokenSoThatItCannotChangeTheAddress) {
  EXPECT_EQ(components::subscription_url("https://w.example", std::nullopt), "https://w.example/subscription");
  // Letters, digits, dot, hyphen and underscore pass through unescaped, so an ordinary token stays
  // readable in the query.
  EXPECT_EQ(components::subscription_url("https://w.example", "ab.C-_9"),
            "https://w.example/subscription?access_token=ab.C-_9");
  // Left raw, the ampersand would start a second parameter and the hash would cut off the rest as
  // a fragment. They become %26 and %23, and the space %20.
  EXPECT_EQ(components::subscription_url("https://w.example", "a&b#c d"),
            "https://w.example/subscription?access_token=a%26b%23c%20d");
}

TEST(ProfileView, RendersEachFace) {
  using namespace app::profile_state;
  EXPECT_EQ(components::profile_view(Loading{}, en, now)["text"], "Loading...");
  EXPECT_EQ(components::profile_view(Failed{"Network error"}, en, now)["text"], "Load failed: Network error");
  api::models::ProfileResponseModel profile;
  profile.username = "alice";
  profile.vpn.plan = api::models::Plan::Plus;
  // The model holds the expiry in 32 bits. 1,700,172,800 still fits below 2,147,483,647, so the
  // cast loses nothing here.
  profile.vpn.plan_expire_in = static_cast<std::int32_t>(now + 2 * 86400);
  auto loaded = components::profile_view(Loaded{profile}, en, now);
  EXPECT_EQ(loaded["face"], "loaded");
  EXPECT_EQ(loaded["username"], "alice");
  EXPECT_EQ(loaded["vip"], true);
  EXPECT_EQ(loaded["plan_text"], "Plus");
  // The view joins the base class with the one from the expiry helper; two days left give
  // expiring-soon.
  EXPECT_EQ(loaded["expiry_class"], "stat-value expiring-soon");
}

// Answers each fetch with a copy of the same scripted result, so one setting serves repeated
// mounts. Until a test sets it, the fetch fails with a network error.
class ScriptedProfileApi final : public components::ProfileApi {
 public:
  std::expected<api::models::ProfileResponseModel, api::ApiError> answer = std::unexpected(api::ApiError::Network);
  int calls = 0;
  asio::awaitable<std::expected<api::models::ProfileResponseModel, api::ApiError>> get_user_profile() override {
    ++calls;
    co_return answer;
  }
};

class ProfileCard : public ::testing::Test {
 protected:
  ProfileCard() {
    // Signed in from the start, so that a later signed-out state can be put down to the card.
    store_.set_auth(app::LoggedIn{"alice", 1});
    router_.navigate(app::Route::Home);
  }
  ~ProfileCard() override {
    // The card goes first, then its leftover handlers run while the store, router and opener they
    // may touch still exist. Member destruction alone would drop the card without running them.
    card_.reset();
    settle();
  }
  void mount() {
    // The opener is passed as a plain pointer and must outlive the card; it does, being declared
    // before it. The token and the clock are fixed functions, which makes the address and the
    // expiry predictable.
    card_ = std::make_unique<components::UserProfileCard>(
        context_, components::ProfileCardDeps{api_, &opener_, "https://w.example",
                                              [] { return std::optional<std::string>("tok"); }, [] { return now; }});
    settle();
  }
  // Runs the context until five rounds in a row find nothing to do. One empty round proves little,
  // since work on the pool thread may still be about to post its result back; a round that ran a
  // handler sets the count to zero again.
  void settle() {
    for (int idle = 0; idle < 5;) {
      // A context that ran out of work stays stopped, and without the restart the next run would
      // return at once.
      io_.restart();
      idle = io_.run_for(5ms) > 0 ? 0 : idle + 1;
    }
    // Comes after the handlers, so that the changes they made to the store are included.
    store_.flush();
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  app::Store store_{english()};
  app::Router router_{store_};
  app::CommandRegistry commands_;
  app::AppState services_;
  app::PageContext context_{store_, router_, commands_, io_.get_executor(), pool_.get_executor(), services_};
  std::shared_ptr<ScriptedProfileApi> api_ = std::make_shared<ScriptedProfileApi>();
  platform::RecordingUrlOpener opener_;
  kt::LogCapture log_;
  std::unique_ptr<components::UserProfileCard> card_;
};

TEST_F(ProfileCard, FetchesOnMountAndShowsTheProfile) {
  api::models::ProfileResponseModel profile;
  profile.username = "alice";
  profile.vpn.plan = api::models::Plan::Free;
  api_->answer = profile;
  mount();
  EXPECT_TRUE(log_.has(spdlog::level::info, "[UserProfile] Component mounted"));
  EXPECT_EQ(api_->calls, 1);
  const auto& view = store_.pages()["user_profile_card"];
  EXPECT_EQ(view["username"], "alice");
  EXPECT_EQ(view["vip"], false);
  // The profile's expiry was left unset, which reads as a plan without an end.
  EXPECT_EQ(view["expiry"], "Permanent");
}

TEST_F(ProfileCard, AnExpiredSignInSignsOutAndOtherFailuresShowTheirText) {
  api_->answer = std::unexpected(api::ApiError::Server);
  mount();
  EXPECT_EQ(store_.pages()["user_profile_card"]["text"], "Load failed: Server error");

  // Assigning a new card would construct it before the old one is destroyed. The reset keeps the
  // two from being alive together on the same context.
  card_.reset();
  api_->answer = std::unexpected(api::ApiError::TokenExpired);
  mount();
  EXPECT_TRUE(log_.has(spdlog::level::info, "Token expired in UserProfileCard, logging out..."));
  // Unlike the server error above, an expired token changes the sign-in state instead of just
  // showing a text.
  EXPECT_EQ(store_.auth(), app::AuthState(app::LoggedOut{}));
}

TEST_F(ProfileCard, SubscribeOpensTheSubscriptionPageInTheSystemBrowser) {
  // The scripted answer is still the default network error, so subscribing works without a loaded
  // profile.
  mount();
  ASSERT_TRUE(commands_.dispatch("profile.subscribe", nlohmann::json::object()));
  settle();
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://w.example/subscription?access_token=tok"});
}

}  // namespace
