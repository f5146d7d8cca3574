/*
 * Turns logind's sleep signal and GIO's network signals into calls to the handlers given by the
 * caller. The subscriptions are made on the worker thread, whose own context is the thread's
 * default, so the signals arrive and the handlers run there. The callbacks receive a raw pointer
 * to the shared state, which is why they are disconnected on that same thread before the state is
 * freed.
 */
#include "platform/linux/gio_system_events.hpp"

#include <gio/gio.h>

#include "log/log.hpp"
#include "platform/linux/default_route.hpp"

namespace kestrune::platform::linux_desktop {

// A null connection or monitor marks the half that could not be set up, and the teardown skips it.
struct GioSystemEvents::Watch {
  SystemEventHandlers handlers;
  GDBusConnection* system_bus = nullptr;
  guint sleep_subscription = 0;
  GNetworkMonitor* monitor = nullptr;
  gulong changed_handler = 0;
  gulong available_handler = 0;

  void report_network() {
    // Read afresh on a report because the signals do not carry the route. One change can raise
    // both network signals, so the handler may see the same status twice.
    NetworkStatus status{static_cast<bool>(g_network_monitor_get_network_available(monitor)), current_default_route()};
    if (handlers.on_network) handlers.on_network(status);
  }
};

namespace {

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  // Reading the value with a format that does not match its type is an error in GLib, so another
  // signature is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going = FALSE;
  g_variant_get(parameters, "(b)", &going);
  auto* watch = static_cast<GioSystemEvents::Watch*>(data);
  // logind sends true before the system sleeps and false after it wakes.
  if (watch->handlers.on_sleep) watch->handlers.on_sleep(going != FALSE);
}

}  // namespace

GioSystemEvents::GioSystemEvents() = default;

GioSystemEvents::~GioSystemEvents() {
  if (!watch_) return;
  // Waiting matters: once this returns, no callback is running or still to come with the pointer,
  // and the members can be destroyed.
  worker_.invoke_and_wait([watch = watch_.get()] {
    if (watch->monitor) {
      g_signal_handler_disconnect(watch->monitor, watch->changed_handler);
      g_signal_handler_disconnect(watch->monitor, watch->available_handler);
      g_object_unref(watch->monitor);
    }
    if (watch->system_bus) {
      g_dbus_connection_signal_unsubscribe(watch->system_bus, watch->sleep_subscription);
      g_object_unref(watch->system_bus);
    }
  });
}

void GioSystemEvents::watch(SystemEventHandlers handlers) {
  watch_ = std::make_unique<Watch>();
  watch_->handlers = std::move(handlers);
  // The first network report runs inside this wait, so a handler that waits for the calling thread
  // would deadlock.
  worker_.invoke_and_wait([watch = watch_.get()] {
    GError* error = nullptr;
    watch->system_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (watch->system_bus) {
      // A sender name makes GDBus deliver only what the name's current owner sends.
      watch->sleep_subscription = g_dbus_connection_signal_subscribe(
          watch->system_bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
          "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, watch, nullptr);
    } else {
      spdlog::warn("[Network] No system bus, sleep is not watched: {}", error ? error->message : "unknown");
      // This also sets the pointer back to null, as GLib requires before the monitor's creation
      // can store an error in it.
      g_clear_error(&error);
    }
    // A monitor of our own, of the backend GIO chose: the shared default sends its signals to the
    // context it was first made in, which may be one nobody runs.
    auto backend = G_OBJECT_TYPE(g_network_monitor_get_default());
    watch->monitor = G_NETWORK_MONITOR(g_initable_new(backend, nullptr, &error, nullptr));
    if (!watch->monitor) {
      spdlog::warn("[Network] No network monitor: {}", error ? error->message : "unknown");
      g_clear_error(&error);
      // Without a monitor there is no network report, not even the first; the sleep subscription
      // stays.
      return;
    }
    watch->changed_handler = g_signal_connect(
        watch->monitor, "network-changed",
        G_CALLBACK(+[](GNetworkMonitor*, gboolean, gpointer data) { static_cast<Watch*>(data)->report_network(); }),
        watch);
    watch->available_handler = g_signal_connect(
        watch->monitor, "notify::network-available",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { static_cast<Watch*>(data)->report_network(); }), watch);
    spdlog::info("[Network] Watching the network through {}", G_OBJECT_TYPE_NAME(watch->monitor));
    // Gives the handler a starting state to compare later changes with.
    watch->report_network();
  });
}

}  // namespace kestrune::platform::linux_desktop
