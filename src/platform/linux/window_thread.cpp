#include "platform/linux/window_thread.hpp"

#include <glib.h>

namespace kestrune::platform::linux_desktop {

void on_window_thread(std::function<void()> work) {
  // Not g_main_context_invoke: from another thread it may acquire an idle context and run the
  // work right there. An idle source is always dispatched by the loop's own thread.
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kestrune::platform::linux_desktop
