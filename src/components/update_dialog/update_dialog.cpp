/*
 * Draws the dialog from the shared update state and runs the download that feeds that state. The
 * route is a loop: start() stores Downloading and spawns run_update(), progress messages are
 * written to the store, and the watch on the store calls on_state(), which decides whether to
 * draw. Progress goes through the throttle and a timed pause, while other states draw at once. The
 * coroutines share an alive flag with the dialog and test it before they change the dialog after a
 * wait.
 */
#include "components/update_dialog/update_dialog.hpp"

#include <variant>

#include "components/update_dialog/update_view.hpp"
#include "i18n/translations.hpp"
#include "log/log.hpp"

namespace kestrune::components {
namespace {

using app::CommandError;
using nlohmann::json;
namespace us = updater::update_state;

app::SliceSet slices(app::Slice slice) {
  app::SliceSet on;
  on.set(static_cast<std::size_t>(slice));
  return on;
}

}  // namespace

UpdateDialog::UpdateDialog(app::PageContext& context, UpdateDialogDeps deps)
    : PageModel(context, "update_dialog"), deps_(std::move(deps)) {
  add_commands();
  // The watches are separate because a state change goes through the throttle, while a new
  // language must redraw even when the progress figure is the same.
  state_watch_ = store().watch(slices(app::Slice::Update), [this] { on_state(); });
  language_watch_ = store().watch(slices(app::Slice::Language), [this] { draw(); });
  on_state();
}

UpdateDialog::~UpdateDialog() {
  *alive_ = false;
  store().unsubscribe(state_watch_);
  store().unsubscribe(language_watch_);
}

void UpdateDialog::add_commands() {
  auto no_args = [this](void (UpdateDialog::*action)()) {
    return [this, action](const json& args) -> std::expected<void, CommandError> {
      if (!app::has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
      (this->*action)();
      return {};
    };
  };
  add_command("update.close", no_args(&UpdateDialog::close));
  add_command("update.start", no_args(&UpdateDialog::start));
  add_command("update.restart", no_args(&UpdateDialog::restart));
  add_command("update.open_download_page", no_args(&UpdateDialog::open_download_page));
}

void UpdateDialog::on_state() {
  const auto* progress = std::get_if<us::Downloading>(&store().update());
  if (!progress) {
    throttle_.reset();
    // Dropping the held redraw lets a pause that is still running end without drawing the same
    // view again.
    held_ = false;
    draw();
    return;
  }
  switch (throttle_.offer(*progress)) {
    case ProgressThrottle::Decision::Same:
      return;
    // If 10.0 is on screen and 10.1 and 10.2 arrive during the pause, both are held; when it ends,
    // on_state() reads 10.2 from the store and draws once.
    case ProgressThrottle::Decision::Pace:
      if (pausing_) {
        held_ = true;  // drawn when the pause ends, with whatever is newest then
        return;
      }
      break;
    case ProgressThrottle::Decision::Now:
      break;
  }
  held_ = false;
  throttle_.drawn(*progress);
  draw();
  pause_redraws();
}

void UpdateDialog::draw() {
  publish(dialog_view(store().update(), i18n::translations(store().language()), deps_.managed.has_value()));
}

void UpdateDialog::pause_redraws() {
  // One pause runs at a time, even if a new file was drawn during it. Without a sleeper `pausing_`
  // stays false, so each new figure draws straight away.
  if (pausing_ || !deps_.sleeper) return;
  pausing_ = true;
  spawn([this, alive = alive_, sleeper = deps_.sleeper, pause = deps_.redraw_pause]() -> asio::awaitable<void> {
    co_await sleeper->sleep(pause);
    if (!*alive) co_return;
    pausing_ = false;
    // `pausing_` is cleared first; otherwise on_state() would only hold the message again.
    if (held_) on_state();
  });
}

void UpdateDialog::close() {
  if (closable(store().update(), deps_.managed.has_value())) store().set_update(us::Idle{});
}

void UpdateDialog::start() {
  // The package manager replaces these files; a download could not be installed.
  if (deps_.managed) return;
  if (updating_ || !deps_.updater || !std::holds_alternative<us::UpdateAvailable>(store().update())) return;
  const auto& pending = store().pending_update();
  if (!pending) return;
  // The copy gives the coroutine its own data, so the store may change or drop the pending update
  // during the download.
  auto data = *pending;
  const auto count = updater::pending_totals(data.files).file_count;
  // Seeds the heading before the first message arrives: with 12 files pending it reads (0/12).
  store().set_update(us::Downloading{0, count, 0.0f, {}});
  updating_ = true;
  spawn([this, alive = alive_, data = std::move(data)]() mutable { return run_update(alive, std::move(data)); });
}

asio::awaitable<void> UpdateDialog::run_update(Alive alive, updater::UpdateData data) {
  // The receiving end: every message is written into the shared state, in arrival order.
  updater::ProgressSink forward = [this, alive](const updater::UpdateState& state) {
    if (*alive) store().set_update(state);
  };
  // The failure travels the same road, so it lands after every progress message before it.
  updater::ProgressSender channel(context().app, forward);
  auto updater = deps_.updater;
  auto result = co_await updater->download_and_install(std::move(data), forward);
  if (!result) {
    auto text = result.error().display();
    spdlog::error("Update failed: {}", text);
    channel.send(us::Error{std::move(text)});
  }
  // start() refuses until this point, even if the state already shows an error, so two runs cannot
  // overlap.
  if (*alive) updating_ = false;
}

void UpdateDialog::restart() {
  if (!std::holds_alternative<us::Completed>(store().update()) || !deps_.updater) return;
  // On success this process ends here; a failure is logged and the dialog stays.
  deps_.updater->restart();
}

void UpdateDialog::open_download_page() {
  if (!deps_.managed || !std::holds_alternative<us::UpdateAvailable>(store().update())) return;
  if (deps_.managed->opener) {
    if (auto opened = deps_.managed->opener->open(deps_.managed->download_page); !opened) {
      spdlog::error("Failed to open the download page: {}", platform::describe(opened.error()));
    }
  }
  // Reached whether or not the page opened, so the offer is set aside in either case.
  store().set_update(us::Idle{});
}

app::PageFactory update_dialog_page(std::function<UpdateDialogDeps(app::PageContext&)> deps) {
  return [deps = std::move(deps)](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    return std::make_unique<UpdateDialog>(context, deps(context));
  };
}

}  // namespace kestrune::components
