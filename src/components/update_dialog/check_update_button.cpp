/*
 * Runs the manual update check behind a button and writes each stage of it into the shared update
 * state. The button keeps no label of its own: a change to the Update or Language slice redraws it
 * from the store. A click reaches check(), which sets Checking and spawns run_check(); that
 * coroutine then stores an error, an offer or a passing up-to-date state. After each wait it tests
 * the shared alive flag before it touches the button again.
 */
#include "components/update_dialog/check_update_button.hpp"

#include <variant>

#include "components/update_dialog/update_view.hpp"
#include "i18n/translations.hpp"

namespace kestrune::components {
namespace {

using app::CommandError;
using nlohmann::json;
namespace us = updater::update_state;

// An update is under way or waits for the restart: a check now would hide its dialog.
bool update_in_progress(const updater::UpdateState& state) {
  return std::holds_alternative<us::Downloading>(state) || std::holds_alternative<us::Installing>(state) ||
         std::holds_alternative<us::Completed>(state);
}

}  // namespace

CheckUpdateButton::CheckUpdateButton(app::PageContext& context, CheckUpdateButtonDeps deps)
    : PageModel(context, "check_update_button"), deps_(std::move(deps)) {
  add_command("update.check", [this](const json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
    check();
    return {};
  });
  app::SliceSet on;
  on.set(static_cast<std::size_t>(app::Slice::Update));
  on.set(static_cast<std::size_t>(app::Slice::Language));
  watch_ = store().watch(on, [this] { draw(); });
  draw();
}

CheckUpdateButton::~CheckUpdateButton() {
  *alive_ = false;
  // Unsubscribing comes before the reset to Idle, so that write cannot call draw() on an object
  // being destroyed.
  store().unsubscribe(watch_);
  // The check and its pause end with the page; the button must not stay busy or stale.
  const auto& state = store().update();
  // The flags limit the reset to a state this button put up; a Checking or UpToDate state set
  // elsewhere stays.
  if ((checking_ && std::holds_alternative<us::Checking>(state)) ||
      (showing_up_to_date_ && std::holds_alternative<us::UpToDate>(state))) {
    store().set_update(us::Idle{});
  }
}

void CheckUpdateButton::draw() { publish(button_view(store().update(), i18n::translations(store().language()))); }

void CheckUpdateButton::check() {
  const auto& state = store().update();
  if (!deps_.updater || checking_ || std::holds_alternative<us::Checking>(state) ||
      std::holds_alternative<us::Comparing>(state) || update_in_progress(state)) {
    return;
  }
  checking_ = true;
  showing_up_to_date_ = false;
  store().set_update(us::Checking{});
  spawn([this, alive = alive_]() { return run_check(alive); });
}

asio::awaitable<void> CheckUpdateButton::run_check(Alive alive) {
  // The local copy keeps the updater alive if the button is destroyed during the wait.
  auto updater = deps_.updater;
  auto found = co_await updater->check();
  if (!*alive) co_return;
  checking_ = false;
  if (!found) {
    store().set_update(us::Error{found.error().display()});
    co_return;
  }
  if (*found) {
    const auto totals = updater::pending_totals((*found)->files);
    const auto& manifest = (*found)->manifest;
    // `manifest` refers into `*found`, so the state is built from it before the data moves into
    // the store.
    store().set_update(
        us::UpdateAvailable{manifest.mandatory, totals.file_count, manifest.release_notes, totals.compressed_bytes});
    store().set_pending_update(std::move(*found));
    co_return;
  }
  store().set_update(us::UpToDate{});
  // Without a sleeper the up-to-date label stays until something else changes the state.
  if (!deps_.sleeper) co_return;
  showing_up_to_date_ = true;
  auto sleeper = deps_.sleeper;
  co_await sleeper->sleep(deps_.up_to_date_for);
  if (!*alive) co_return;
  showing_up_to_date_ = false;
  // Another check may have started meanwhile; only the label this check put up goes.
  if (std::holds_alternative<us::UpToDate>(store().update())) store().set_update(us::Idle{});
}

app::PageFactory check_update_button_page(std::function<CheckUpdateButtonDeps(app::PageContext&)> deps) {
  return [deps = std::move(deps)](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    return std::make_unique<CheckUpdateButton>(context, deps(context));
  };
}

}  // namespace kestrune::components
