/*
 * Turns system events and procedure reports into calls on the policy, and the policy's due time
 * into a timer. Each event handler ends by arming the timer again, because any policy call may
 * have moved or cleared the due time. When the timer fires, the policy decides whether a restore
 * starts, and the end of that restore is fed back to it. Callbacks hold only weak pointers, so a
 * pending one doesn't keep the watcher alive.
 */
#include "recovery/recovery_watcher.hpp"

#include <asio/post.hpp>

#include "log/log.hpp"

namespace kestrune::recovery {

using connection::Phase;
using connection::Procedure;

RecoveryWatcher::RecoveryWatcher(asio::any_io_executor app, std::shared_ptr<connection::ConnectionService> service,
                                 RecoveryTiming timing)
    : app_(app), service_(std::move(service)), policy_(timing), timer_(app) {}

RecoveryWatcher::~RecoveryWatcher() {
  if (procedures_watch_ != 0) service_->unwatch_procedures(procedures_watch_);
}

void RecoveryWatcher::start(platform::SystemEvents& events) {
  std::weak_ptr<RecoveryWatcher> weak = shared_from_this();
  procedures_watch_ = service_->watch_procedures([weak](Procedure procedure, Phase phase) {
    if (auto self = weak.lock()) self->on_procedure(procedure, phase);
  });
  auto app = app_;
  events.watch({
      .on_sleep =
          [weak, app](bool going) {
            asio::post(app, [weak, going] {
              if (auto self = weak.lock()) self->on_sleep(going);
            });
          },
      .on_network =
          [weak, app](const platform::NetworkStatus& status) {
            asio::post(app, [weak, status] {
              if (auto self = weak.lock()) self->on_network(status);
            });
          },
  });
}

bool RecoveryWatcher::wanted() const {
  return std::holds_alternative<connection::intent::Connected>(service_->intent());
}

void RecoveryWatcher::on_sleep(bool going) {
  if (going) {
    spdlog::info("[Recovery] System going to sleep");
    policy_.sleeping();
  } else {
    spdlog::info("[Recovery] System resumed");
    policy_.resumed(Clock::now(), wanted());
  }
  arm();
}

void RecoveryWatcher::on_network(const platform::NetworkStatus& status) {
  // network_gone() still holds the old state here, so equality means a change: gone and now
  // available, or present and now unavailable. After the policy call below the test would no
  // longer work.
  if (status.available == policy_.network_gone()) {
    spdlog::info("[Recovery] Network {}", status.available ? "available" : "unavailable");
  }
  policy_.network(status, Clock::now(), wanted());
  service_->set_network_available(status.available);
  arm();
}

void RecoveryWatcher::on_procedure(Procedure procedure, Phase phase) {
  // The flag separates our own restore from one started elsewhere. Ours reports its result to the
  // policy; another one that ends connected clears what is pending, like a connect.
  if (procedure == Procedure::Restore && restoring_) {
    if (phase == Phase::Finished) {
      restoring_ = false;
      bool connected = std::holds_alternative<app::vpn_state::Connected>(service_->vpn());
      policy_.finished(connected, Clock::now(), wanted());
      arm();
    }
    return;
  }
  if (procedure == Procedure::Disconnect && phase == Phase::Started) {
    policy_.disconnect_asked();
  } else if (phase == Phase::Finished && procedure != Procedure::Disconnect &&
             std::holds_alternative<app::vpn_state::Connected>(service_->vpn())) {
    policy_.connected_elsewhere();
  }
  arm();
}

void RecoveryWatcher::arm() {
  // Needed even when nothing is due, or an older wait would still fire.
  timer_.cancel();
  auto due = policy_.due();
  if (!due) return;
  timer_.expires_at(*due);
  std::weak_ptr<RecoveryWatcher> weak = shared_from_this();
  timer_.async_wait([weak](const std::error_code& error) {
    // A cancelled wait arrives here with an error and must not start anything.
    if (error) return;
    if (auto self = weak.lock()) self->fire();
  });
}

void RecoveryWatcher::fire() {
  auto now = Clock::now();
  // The policy checks time and wish again, so a timer that fired just before the due time moved
  // starts nothing and is set anew.
  if (!policy_.take(now, wanted())) {
    arm();
    return;
  }
  spdlog::info("[Recovery] Restoring the connection (attempt {})", policy_.failures() + 1);
  // Set before the start, so that a report made from within start() is already taken as ours.
  restoring_ = true;
  if (!service_->start(Procedure::Restore)) {
    restoring_ = false;
    // Without this the policy would consider the attempt under way and refuse every later one.
    policy_.deferred(now);
  }
  arm();
}

}  // namespace kestrune::recovery
