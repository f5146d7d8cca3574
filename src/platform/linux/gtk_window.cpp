/*
 * Controls a GTK window and answers questions about it from a cached copy. Commands are handed to
 * the window thread, while the getters read the copy under a mutex and do not touch GTK. Window
 * signals, moves and the immediate presentation refill the copy from GTK.
 */
#include "platform/linux/gtk_window.hpp"

#include "platform/linux/window_thread.hpp"

namespace kestrune::platform::linux_desktop {

GtkMainWindow::GtkMainWindow(GtkWindow* window) : window_(window) {
  track();
  refresh_from_window();
}

// The handlers keep a raw pointer to this object, so it must outlive the signals of the window.
void GtkMainWindow::track() {
  auto refresh = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
    static_cast<GtkMainWindow*>(self)->refresh_from_window();
    // FALSE lets GTK and other handlers go on processing the event.
    return FALSE;
  };
  auto refresh_plain = +[](GtkWidget*, gpointer self) { static_cast<GtkMainWindow*>(self)->refresh_from_window(); };
  g_signal_connect(window_, "configure-event", G_CALLBACK(refresh), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(refresh), this);
  // Connected after the default handlers, so the refresh sees the window as they leave it.
  g_signal_connect_after(window_, "map", G_CALLBACK(refresh_plain), this);
  g_signal_connect_after(window_, "unmap", G_CALLBACK(refresh_plain), this);
}

void GtkMainWindow::refresh_from_window() {
  std::optional<Point> position;
  std::vector<Monitor> monitors;
  bool visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  // A hidden window keeps the last place it was shown at.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)); gdk != nullptr && visible) {
    int x = 0, y = 0;
    gdk_window_get_root_origin(gdk, &x, &y);
    int scale = gdk_window_get_scale_factor(gdk);
    // GDK counts in logical units and the cache in device pixels: an origin of 100, 50 at scale 2
    // is stored as 200, 100.
    position = Point{x * scale, y * scale};
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    int s = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back({r.x * s, r.y * s, r.width * s, r.height * s});
  }
  // GTK is queried before the lock is taken, so a getter on another thread waits just for the
  // copying.
  std::lock_guard lock(mutex_);
  visible_ = visible;
  if (position) position_ = position;
  monitors_ = std::move(monitors);
}

void GtkMainWindow::minimize() {
  on_window_thread([w = window_] { gtk_window_iconify(w); });
}

// A close request hides the window and does not destroy it.
void GtkMainWindow::request_close() { hide(); }

void GtkMainWindow::show() {
  {
    std::lock_guard lock(mutex_);
    // Set ahead of the window thread, so that is_visible agrees with the request at once. The lock
    // ends before the hand-over because the refresh that follows takes it too.
    visible_ = true;
  }
  on_window_thread([w = window_] {
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
  });
}

void GtkMainWindow::hide() {
  {
    std::lock_guard lock(mutex_);
    visible_ = false;
  }
  on_window_thread([w = window_] { gtk_widget_hide(GTK_WIDGET(w)); });
}

void GtkMainWindow::focus() {
  on_window_thread([w = window_] { gtk_window_present(w); });
}

// Acts directly on the calling thread, which must therefore be the window thread.
void GtkMainWindow::present_now() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  refresh_from_window();
}

bool GtkMainWindow::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::optional<Point> GtkMainWindow::outer_position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

void GtkMainWindow::move_to(Point position) {
  on_window_thread([this, w = window_, position] {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // A window that is not realised yet has no GdkWindow to ask, so its scale is taken as 1.
    int scale = gdk != nullptr ? gdk_window_get_scale_factor(gdk) : 1;
    // Turns device pixels back into logical units. The division drops the remainder: 201 at scale
    // 2 becomes 100, which reads back as 200.
    gtk_window_move(w, position.x / scale, position.y / scale);
    // The window manager may carry out the move later; the configure event then brings the final
    // position.
    refresh_from_window();
  });
}

std::vector<Monitor> GtkMainWindow::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

}  // namespace kestrune::platform::linux_desktop
