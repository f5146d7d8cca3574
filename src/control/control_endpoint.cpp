/*
 * Joins the control service to the socket server, and in browser mode first obtains the listening
 * socket from the instance lock. A request travels from the server into the service, and its reply
 * goes back out through the same session. Without a runtime folder or the lock, browser mode runs
 * on with no endpoint.
 */
#include "control/control_endpoint.hpp"

#include <csignal>

#include "log/log.hpp"
#include "platform/linux/instance_lock.hpp"

namespace kestrune::control {

// The handlers capture `this` and use service_, which is declared before server_: it is built
// first and destroyed last.
ControlEndpoint::ControlEndpoint(asio::any_io_executor executor, app::App& app, ControlHooks hooks, int listen_fd)
    : service_(app, executor, std::move(hooks)),
      server_(executor,
              ControlHandler{
                  .handle = [this](Request request) { return service_.handle(std::move(request)); },
                  .quit = [this] { service_.quit(); },
              },
              ControlServerOptions{
                  .listen_fd = listen_fd,
                  .trusted_peer = platform::linux_desktop::peer_is_this_user,
              }) {
  // Serving starts in the body, once both members exist, because a session calls into the service.
  serving_ = server_.start();
  if (!serving_) spdlog::warn("[Control] The control socket is not available; commands cannot reach this client");
}

ControlEndpoint::~ControlEndpoint() = default;

BrowserControl::BrowserControl(asio::any_io_executor executor, app::App& app, std::string url) {
  auto folder = platform::linux_desktop::runtime_folder();
  if (!folder) {
    spdlog::warn("[Control] No private runtime folder; commands cannot reach this client");
    return;
  }
  lock_ = std::make_unique<platform::linux_desktop::InstanceLock>(*folder);
  if (!lock_->try_acquire()) {
    // Another client (a window, say) keeps the guard; commands go to it.
    spdlog::info("[Control] Another client holds the control socket; commands go there");
    return;
  }
  ControlHooks hooks{
      .show = [url = std::move(url)] { return Shown{url}; },
      // The host's own interrupt handling ends the run cleanly.
      .quit = [] { std::raise(SIGTERM); },
  };
  // The descriptor belongs to the lock, so the lock has to be acquired before this and outlive the
  // endpoint.
  endpoint_ = std::make_unique<ControlEndpoint>(executor, app, std::move(hooks), lock_->activation_fd());
}

BrowserControl::~BrowserControl() {
  endpoint_.reset();
  lock_.reset();
}

}  // namespace kestrune::control
