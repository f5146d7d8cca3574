#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/store.hpp"
#include "connection/connection_service.hpp"
#include "platform/notifier.hpp"

namespace kestrune::notices {

struct NoticeGate {
  // The user's "Notifications" preference, read at each notice.
  std::function<bool()> enabled;
  // The window has the focus: the user sees the client already.
  std::function<bool()> window_focused;
};

// Tells the user outside the window: connected, the connection lost and being restored, restored,
// failed with the reason, an update available. A restore that keeps failing says so once, until
// the connection is back or the user acts. Runs on the app thread.
class DesktopNotices : public std::enable_shared_from_this<DesktopNotices> {
 public:
  DesktopNotices(app::Store& store, std::shared_ptr<connection::ConnectionService> service,
                 std::shared_ptr<platform::Notifier> notifier, NoticeGate gate);
  ~DesktopNotices();
  void start();

 private:
  void on_procedure(connection::Procedure procedure, connection::Phase phase);
  void on_update();
  void show(platform::NoticeKind kind, std::string_view title, std::string body);
  std::string intended_server() const;

  app::Store& store_;
  std::shared_ptr<connection::ConnectionService> service_;
  std::shared_ptr<platform::Notifier> notifier_;
  NoticeGate gate_;
  std::uint64_t procedures_watch_ = 0;
  std::uint64_t update_watch_ = 0;
  bool restoring_ = false;  // between the first restore and its outcome
  bool restore_failure_told_ = false;
  bool update_told_ = false;
};

}  // namespace kestrune::notices
