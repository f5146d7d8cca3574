/*
 * Turns the profile state into the JSON the card renders, and builds the address of the
 * subscription page. Nothing here reads a clock or keeps state: the current time comes in as an
 * argument, so the same input gives the same view. profile_view() picks a face from the state and,
 * for a loaded profile, combines the results of plan_badge() and expiry_view().
 */
#include "components/user_profile_card/profile_view.hpp"

#include <chrono>
#include <variant>

#include <fmt/format.h>

namespace kestrune::components {
namespace {

constexpr std::int64_t one_day = 86400;
constexpr std::int64_t eight_days = 691200;

std::optional<std::string> utc_date(std::int64_t seconds) {
  using namespace std::chrono;
  // Beyond ±10,000 years the calendar below no longer holds.
  constexpr std::int64_t limit = 253402300799;  // 9999-12-31T23:59:59Z
  if (seconds > limit || seconds < -limit) return std::nullopt;
  // floor rounds towards the past, so times before 1970 land on the right day: -1 gives
  // 1969-12-31, where truncation would give 1970-01-01.
  auto day = floor<days>(sys_seconds{std::chrono::seconds{seconds}});
  year_month_day ymd{day};
  if (!ymd.ok()) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace

ExpiryView expiry_view(const i18n::Translations& tr, std::optional<std::int64_t> plan_expire_in, std::int64_t now) {
  if (!plan_expire_in || *plan_expire_in <= 0) return {std::string(tr.profile_permanent()), ""};
  auto date = utc_date(*plan_expire_in);
  if (!date) return {std::string(tr.servers_unknown()), ""};
  auto remaining = *plan_expire_in - now;
  // Less than one full day left already counts as expired: 86399 seconds gives "expired", 86400 up
  // to 691199 gives "expiring-soon", and 691200 gives no class.
  if (remaining < one_day) return {*date, "expired"};
  if (remaining < eight_days) return {*date, "expiring-soon"};
  return {*date, ""};
}

PlanBadge plan_badge(const i18n::Translations& tr, std::int64_t plan) {
  switch (plan) {
    case 2:
      return {true, std::string(tr.plan_basic())};
    case 3:
      return {true, std::string(tr.plan_plus())};
    case 4:
      return {true, std::string(tr.plan_ultimate())};
    // Any other number gets the free badge, so a new plan shows without the VIP mark until it has
    // a case here.
    default:
      return {false, std::string(tr.plan_free())};
  }
}

std::string subscription_url(std::string_view web_base_url, const std::optional<std::string>& access_token) {
  std::string url(web_base_url);
  // Appended as it stands, so a base address that ends in a slash would give two in a row.
  url += "/subscription";
  if (!access_token) return url;
  url += "?access_token=";
  // Reading bytes as unsigned keeps those above 127 positive, so each escape has two hex digits.
  // The token a+b/ becomes a%2Bb%2F.
  for (unsigned char c : *access_token) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      url += static_cast<char>(c);
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

nlohmann::json profile_view(const app::UserProfileState& state, const i18n::Translations& tr, std::int64_t now) {
  using namespace app::profile_state;
  if (std::holds_alternative<Loading>(state)) {
    return {{"face", "loading"}, {"text", tr.profile_loading()}};
  }
  if (const auto* failed = std::get_if<Failed>(&state)) {
    return {{"face", "failed"}, {"text", fmt::format("{}: {}", tr.profile_load_failed(), failed->error)}};
  }
  // Loading and Failed have returned by now; std::get throws if the state holds anything but
  // Loaded.
  const auto& profile = std::get<Loaded>(state).profile;
  const auto& username = profile.username;
  const auto plan = static_cast<std::int64_t>(profile.vpn.plan);
  std::optional<std::int64_t> expire_in = profile.vpn.plan_expire_in;
  auto badge = plan_badge(tr, plan);
  auto expiry = expiry_view(tr, expire_in, now);
  return {
      {"face", "loaded"},
      {"username", username},
      {"vip", badge.vip},
      {"vip_text", tr.profile_vip()},
      {"plan_text", badge.text},
      {"expires_label", tr.profile_expires()},
      {"expiry", expiry.value},
      {"expiry_class", "stat-value " + expiry.css_class},
      {"subscribe", tr.profile_subscribe()},
  };
}

}  // namespace kestrune::components
