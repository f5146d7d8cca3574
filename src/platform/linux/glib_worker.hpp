#pragma once

#include <functional>
#include <memory>

namespace kestrune::platform::linux_desktop {

// A thread running a GLib main context of its own, so D-Bus signals and the network monitor
// are served whether or not the process runs a GTK main loop (the browser host does not).
class GlibWorker {
 public:
  GlibWorker();
  ~GlibWorker();
  GlibWorker(const GlibWorker&) = delete;
  GlibWorker& operator=(const GlibWorker&) = delete;

  // Runs `work` on the worker's thread, with its context as the thread's default.
  void invoke(std::function<void()> work);
  // The same, waiting until it has run.
  void invoke_and_wait(std::function<void()> work);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::platform::linux_desktop
