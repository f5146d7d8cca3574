/*
 * Turns connection procedure events and update state changes into desktop notices. Both watches
 * begin in start, and their callbacks decide from the current state and three flags whether there
 * is news. What remains goes through show, where the gate can still drop it. The flags are set
 * before that, so a dropped notice is not repeated later.
 */
#include "notices/desktop_notices.hpp"

#include <utility>

#include "i18n/translations.hpp"

namespace kestrune::notices {
namespace {

using connection::Phase;
using connection::Procedure;
using platform::NoticeKind;

std::string filled(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out(text);
  // The search resumes behind the inserted value, so a server whose name contains "{server}"
  // cannot make this loop forever.
  for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size())) {
    out.replace(at, placeholder.size(), value);
  }
  return out;
}

}  // namespace

DesktopNotices::DesktopNotices(app::Store& store, std::shared_ptr<connection::ConnectionService> service,
                               std::shared_ptr<platform::Notifier> notifier, NoticeGate gate)
    : store_(store), service_(std::move(service)), notifier_(std::move(notifier)), gate_(std::move(gate)) {}

DesktopNotices::~DesktopNotices() {
  // Zero means start never registered this watch.
  if (procedures_watch_ != 0) service_->unwatch_procedures(procedures_watch_);
  if (update_watch_ != 0) store_.unsubscribe(update_watch_);
}

void DesktopNotices::start() {
  // shared_from_this needs an owning shared_ptr, so this cannot move into the constructor. The
  // weak pointer keeps the service's callback from prolonging this object's life.
  std::weak_ptr<DesktopNotices> weak = shared_from_this();
  procedures_watch_ = service_->watch_procedures([weak](Procedure procedure, Phase phase) {
    if (auto self = weak.lock()) self->on_procedure(procedure, phase);
  });
  app::SliceSet on;
  on.set(static_cast<std::size_t>(app::Slice::Update));
  // Captures this directly, which relies on the destructor unsubscribing before the object is
  // gone.
  update_watch_ = store_.watch(on, [this] { on_update(); });
  // Covers an update that was already in the store before the watch existed.
  on_update();
}

std::string DesktopNotices::intended_server() const {
  if (const auto* wanted = std::get_if<connection::intent::Connected>(&service_->intent())) {
    return wanted->server.name.value_or("Unknown");
  }
  return "Unknown";
}

void DesktopNotices::show(NoticeKind kind, std::string_view title, std::string body) {
  // An unset function does not block: without enabled notices are on, and without window_focused
  // the window counts as unfocused.
  if (gate_.enabled && !gate_.enabled()) return;
  if (gate_.window_focused && gate_.window_focused()) return;
  notifier_->show(kind, std::string(title), body);
}

void DesktopNotices::on_procedure(Procedure procedure, Phase phase) {
  auto tr = i18n::translations(store_.language());
  if (phase == Phase::Started) {
    // Only the first attempt of a series reports the loss. Restore started, failed, started,
    // failed, connected gives three notices: lost, failed, restored.
    if (procedure == Procedure::Restore && !restoring_) {
      restoring_ = true;
      restore_failure_told_ = false;
      show(NoticeKind::Connection, tr.notify_lost_title(),
           filled(tr.notify_lost_body(), "{server}", intended_server()));
    } else if (procedure != Procedure::Restore) {
      // The user acts: a restore series ends here.
      restoring_ = false;
    }
    return;
  }
  // The event carries no outcome, so it is read from the service's state; a state other than
  // Connected or Error gives no notice.
  const auto& state = service_->vpn();
  if (const auto* connected = std::get_if<app::vpn_state::Connected>(&state)) {
    if (procedure == Procedure::Restore) {
      // Clearing the flag ends the series; if the user acted meanwhile it is already false and the
      // restore stays silent.
      if (!std::exchange(restoring_, false)) return;
      show(NoticeKind::Connection, tr.notify_restored_title(),
           filled(tr.notify_restored_body(), "{server}", connected->server));
    } else if (procedure != Procedure::Disconnect) {
      show(NoticeKind::Connection, tr.notify_connected_title(),
           filled(tr.notify_connected_body(), "{server}", connected->server));
    }
    return;
  }
  if (const auto* error = std::get_if<app::vpn_state::Error>(&state)) {
    if (procedure == Procedure::Restore) {
      // The flag is exchanged only inside a series, and restoring_ stays set so that a later
      // success is still reported. Other procedures report every failure.
      if (!restoring_ || std::exchange(restore_failure_told_, true)) return;
    }
    show(NoticeKind::Connection, tr.notify_failed_title(), error->message);
  }
}

void DesktopNotices::on_update() {
  const auto* available = std::get_if<updater::update_state::UpdateAvailable>(&store_.update());
  if (!available) {
    // Rearms the notice: it shows again once an update reappears, while changes to one still
    // available stay silent.
    update_told_ = false;
    return;
  }
  if (std::exchange(update_told_, true)) return;
  auto tr = i18n::translations(store_.language());
  show(NoticeKind::Update, tr.notify_update_title(),
       filled(tr.notify_update_body(), "{count}", std::to_string(available->file_count)));
}

}  // namespace kestrune::notices
