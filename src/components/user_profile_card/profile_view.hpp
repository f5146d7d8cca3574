#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "i18n/translations.hpp"

namespace kestrune::components {

struct ExpiryView {
  std::string value;
  std::string css_class;  // expired, expiring-soon or empty
  bool operator==(const ExpiryView&) const = default;
};

// `plan_expire_in` as a UTC date with its urgency class, "Permanent" when absent or not
// positive; `now` in Unix seconds.
ExpiryView expiry_view(const i18n::Translations& tr, std::optional<std::int64_t> plan_expire_in, std::int64_t now);

struct PlanBadge {
  bool vip = false;
  std::string text;  // "Free" for the free badge, else the plan's name beside "👑 VIP"
  bool operator==(const PlanBadge&) const = default;
};
PlanBadge plan_badge(const i18n::Translations& tr, std::int64_t plan);

// The subscription page; the token goes percent-encoded so it cannot alter the address.
std::string subscription_url(std::string_view web_base_url, const std::optional<std::string>& access_token);

// Everything the card renders for a profile state, texts included.
nlohmann::json profile_view(const app::UserProfileState& state, const i18n::Translations& tr, std::int64_t now);

}  // namespace kestrune::components
