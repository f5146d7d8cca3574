/*
 * Runs a GLib main loop on a thread of its own and passes closures to it. The constructor waits
 * for the thread's signal before returning; closures then travel to the context in heap boxes.
 * Destruction queues a quit, lets the remaining work finish and joins the thread before the loop
 * and context are released.
 */
#include "platform/linux/glib_worker.hpp"

#include <glib.h>

#include <future>
#include <thread>

namespace kestrune::platform::linux_desktop {

struct GlibWorker::State {
  // Must stay ahead of the loop, whose initialiser uses it.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
};

GlibWorker::GlibWorker() : state_(std::make_unique<State>()) {
  std::promise<void> running;
  auto started = running.get_future();
  state_->thread = std::thread([state = state_.get(), &running] {
    g_main_context_push_thread_default(state->context);
    // The first idle turn of the loop says it runs.
    g_main_context_invoke(
        state->context,
        +[](gpointer promise) -> gboolean {
          static_cast<std::promise<void>*>(promise)->set_value();
          return G_SOURCE_REMOVE;
        },
        &running);
    g_main_loop_run(state->loop);
    // Finish what was handed over before the quit, such as releasing objects.
    while (g_main_context_iteration(state->context, FALSE)) {
    }
    g_main_context_pop_thread_default(state->context);
  });
  // The thread refers to the local promise, so the constructor may not return before it is set.
  started.wait();
}

GlibWorker::~GlibWorker() {
  // Queued at the same priority as other work, so closures handed over earlier run first.
  invoke([loop = state_->loop] { g_main_loop_quit(loop); });
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

void GlibWorker::invoke(std::function<void()> work) {
  // GLib carries a single pointer, hence the box, which the destroy callback deletes after the
  // run. Called on the worker's own thread, the closure runs before invoke returns.
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      state_->context, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GlibWorker::invoke_and_wait(std::function<void()> work) {
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing locals by reference is valid because this function does not return until the closure
  // has set the promise.
  invoke([&work, &done] {
    work();
    done.set_value();
  });
  finished.wait();
}

}  // namespace kestrune::platform::linux_desktop
