#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "i18n/translations.hpp"
#include "updater/update_state.hpp"

namespace kestrune::components {

// 1023 → "1023 B", 1536 → "1.50 KB", then MB and GB (powers of 1024, two decimals).
std::string format_size(std::uint64_t bytes);

// A percentage with exactly one decimal, e.g. "42.5".
std::string percent_text(float progress);

// Whether the dialog may be dismissed: an optional update on offer, or an error. An installation
// the system's package manager updates can always set an offer aside, as it cannot take it.
bool closable(const updater::UpdateState& state, bool managed = false);

// What the update dialog shows for `state`, with its texts; null when it is hidden. `managed`:
// the offer points at the package manager and the download page instead of updating.
nlohmann::json dialog_view(const updater::UpdateState& state, i18n::Translations texts, bool managed = false);

// The check button: label, classes and whether it is disabled.
nlohmann::json button_view(const updater::UpdateState& state, i18n::Translations texts);

}  // namespace kestrune::components
