#pragma once

#include <cstdint>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "connection/connection_service.hpp"
#include "platform/system_events.hpp"
#include "recovery/recovery_policy.hpp"

namespace kestrune::recovery {

// Brings the tunnel back after sleep and network changes while the user wants it: the
// machine's events go to the policy, and the attempts it asks for run as the connection
// service's restore, which shares the establish step with connect. Runs on the app thread;
// the platform's handlers only post to it.
class RecoveryWatcher : public std::enable_shared_from_this<RecoveryWatcher> {
 public:
  RecoveryWatcher(asio::any_io_executor app, std::shared_ptr<connection::ConnectionService> service,
                  RecoveryTiming timing = {});
  ~RecoveryWatcher();

  // Subscribes to the events; call once, on the app thread.
  void start(platform::SystemEvents& events);

  const RecoveryPolicy& policy() const { return policy_; }

 private:
  bool wanted() const;
  void on_sleep(bool going);
  void on_network(const platform::NetworkStatus& status);
  void on_procedure(connection::Procedure procedure, connection::Phase phase);
  void arm();
  void fire();

  asio::any_io_executor app_;
  std::shared_ptr<connection::ConnectionService> service_;
  RecoveryPolicy policy_;
  asio::steady_timer timer_;
  std::uint64_t procedures_watch_ = 0;
  bool restoring_ = false;  // the restore running is ours
};

}  // namespace kestrune::recovery
