/*
 * Maps an update state to the JSON shown by the dialog and by the check button. The functions keep
 * no state and work from their arguments alone. dialog_view() visits the state to build a face,
 * then wraps it in the title and close parts that the faces share. closable() and percent_text()
 * also serve the dialog's close action and its redraw throttle, which keeps what is shown and what
 * is done in step.
 */
#include "components/update_dialog/update_view.hpp"

#include <cmath>
#include <variant>

#include <fmt/format.h>

namespace kestrune::components {
namespace {

using nlohmann::json;
namespace us = updater::update_state;

// Joins several lambdas into one callable for std::visit, where overload resolution picks the
// handler by the state's type. A `const auto&` handler fits any type but loses to an exact
// non-template one, so it acts as the default.
template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};

std::string str(std::string_view text) { return std::string(text); }

}  // namespace

std::string format_size(std::uint64_t bytes) {
  constexpr double kb = 1024.0, mb = kb * 1024.0, gb = mb * 1024.0;
  const auto size = static_cast<double>(bytes);
  // The unit is chosen from the whole byte count before rounding: 5242880 gives 5.00 MB, but
  // 1048575 is still below the MB limit and gives 1024.00 KB. GB is the last unit, so larger sizes
  // just get a longer number.
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024ull * 1024) return fmt::format("{:.2f} KB", size / kb);
  if (bytes < 1024ull * 1024 * 1024) return fmt::format("{:.2f} MB", size / mb);
  return fmt::format("{:.2f} GB", size / gb);
}

std::string percent_text(float progress) {
  // A value that is not a number (a broken denominator) shows as nothing done yet.
  if (!std::isfinite(progress)) progress = 0.0f;
  // `progress` is already a percentage, not a fraction, and is not clamped: 0.5 gives 0.5, not
  // 50.0.
  return fmt::format("{:.1f}", progress);
}

bool closable(const updater::UpdateState& state, bool managed) {
  if (const auto* available = std::get_if<us::UpdateAvailable>(&state)) return managed || !available->mandatory;
  // Downloading, Installing and Completed end up false here, so a running or finished update
  // cannot be dismissed.
  return std::holds_alternative<us::Error>(state);
}

json dialog_view(const updater::UpdateState& state, i18n::Translations t, bool managed) {
  auto face = std::visit(
      Overload{
          [&](const us::UpdateAvailable& a) -> json {
            // The keys are the same for each offer, and null marks a part to leave out. `managed`
            // swaps `update_now` for the notice and the download page. `remind_later` is null
            // exactly when closable() refuses the offer: mandatory and not managed.
            return {{"face", "available"},
                    {"heading", str(t.update_available())},
                    {"size", fmt::format("{} {}, {} {}", a.file_count, t.update_files_to_update(), t.update_total(),
                                         format_size(a.total_size))},
                    {"mandatory_notice", a.mandatory ? json(str(t.update_mandatory())) : json(nullptr)},
                    {"release_notes_title", str(t.update_release_notes())},
                    {"release_notes", a.release_notes.empty() ? json(nullptr) : json(a.release_notes)},
                    {"update_now", managed ? json(nullptr) : json(str(t.update_now()))},
                    {"managed_notice", managed ? json(str(t.update_managed_notice())) : json(nullptr)},
                    {"download_page", managed ? json(str(t.update_open_download_page())) : json(nullptr)},
                    {"remind_later", a.mandatory && !managed ? json(nullptr) : json(str(t.update_remind_later()))}};
          },
          [&](const us::Downloading& d) -> json {
            // One rounded text feeds the bar, the label and the value, so they cannot disagree:
            // 42.46 gives a width of 42.5% and the label 42.5%.
            auto percent = percent_text(d.progress);
            return {{"face", "downloading"},
                    {"heading", fmt::format("{} ({}/{})", t.update_downloading(), d.current, d.total)},
                    {"current_file", fmt::format("📄 {}", d.current_file)},
                    {"progress_style", fmt::format("width: {}%", percent)},
                    {"progress_text", percent + "%"},
                    {"progress_value", percent}};
          },
          [&](const us::Installing&) -> json {
            return {{"face", "installing"}, {"message", str(t.update_installing())}};
          },
          [&](const us::Completed&) -> json {
            return {{"face", "completed"},
                    {"heading", str(t.update_complete())},
                    {"hint", str(t.update_restart_hint())},
                    {"restart", str(t.update_restart_now())}};
          },
          [&](const us::Error& e) -> json {
            return {{"face", "error"},
                    {"heading", str(t.update_failed())},
                    {"message", e.message},
                    {"close", str(t.close())}};
          },
          [](const auto&) -> json { return nullptr; },
      },
      state);
  // Idle, Checking, Comparing and UpToDate reach the catch-all handler; they must stay a bare
  // null, since a wrapped one would no longer mean hidden.
  if (face.is_null()) return face;
  return {{"title", str(t.update_title())},
          {"closable", closable(state, managed)},
          {"close_label", str(t.close())},
          {"content", std::move(face)}};
}

json button_view(const updater::UpdateState& state, i18n::Translations t) {
  // An offer leaves the button enabled, and a click on it starts a new check.
  if (const auto* available = std::get_if<us::UpdateAvailable>(&state)) {
    return {{"label", fmt::format("{} {}", t.update_found(), available->file_count)},
            {"class", "btn btn-primary update-available"},
            {"disabled", false}};
  }
  auto label = std::visit(Overload{
                              [&](const us::Checking&) { return t.update_checking(); },
                              [&](const us::Comparing&) { return t.update_comparing(); },
                              [&](const us::Error&) { return t.update_retry_check(); },
                              [&](const us::UpToDate&) { return t.update_up_to_date(); },
                              [&](const auto&) { return t.settings_check_updates(); },
                          },
                          state);
  // A download does not disable the button; CheckUpdateButton::check() turns such clicks away
  // itself.
  bool busy = std::holds_alternative<us::Checking>(state) || std::holds_alternative<us::Comparing>(state);
  return {{"label", str(label)}, {"class", "btn btn-secondary"}, {"disabled", busy}};
}

}  // namespace kestrune::components
