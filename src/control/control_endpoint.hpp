#pragma once

#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "app/app.hpp"
#include "control/control_server.hpp"
#include "control/control_service.hpp"

namespace kestrune::platform::linux_desktop {
class InstanceLock;
}

namespace kestrune::control {

// The running client's end of the control socket: the single-instance guard's listening
// socket, served on the app thread. Built and destroyed on the app thread, after the app
// and before it.
class ControlEndpoint {
 public:
  ControlEndpoint(asio::any_io_executor executor, app::App& app, ControlHooks hooks, int listen_fd);
  ~ControlEndpoint();
  ControlEndpoint(const ControlEndpoint&) = delete;
  ControlEndpoint& operator=(const ControlEndpoint&) = delete;

  bool serving() const { return serving_; }

 private:
  ControlService service_;
  ControlServer server_;
  bool serving_ = false;
};

// The browser mode's endpoint: it takes the guard when no other client holds it, and then
// answers `show` with its address and `quit` by ending like an interrupt.
class BrowserControl {
 public:
  BrowserControl(asio::any_io_executor executor, app::App& app, std::string url);
  ~BrowserControl();
  BrowserControl(const BrowserControl&) = delete;
  BrowserControl& operator=(const BrowserControl&) = delete;

 private:
  std::unique_ptr<platform::linux_desktop::InstanceLock> lock_;
  std::unique_ptr<ControlEndpoint> endpoint_;
};

}  // namespace kestrune::control
