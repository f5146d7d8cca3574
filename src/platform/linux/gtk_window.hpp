#pragma once

#include <mutex>

#include <gtk/gtk.h>

#include "platform/window.hpp"

namespace kestrune::platform::linux_desktop {

// The main window's operations for the app thread. Commands are marshalled to the window
// thread; queries answer from what the window last reported (and from the last command).
class GtkMainWindow final : public Window {
 public:
  // Call on the window thread; the window outlives this object.
  explicit GtkMainWindow(GtkWindow* window);

  void minimize() override;
  void request_close() override;
  void show() override;
  void hide() override;
  void focus() override;
  bool is_visible() const override;
  std::optional<Point> outer_position() const override;
  void move_to(Point position) override;
  std::vector<Monitor> monitors() const override;

  // Window thread: show, raise and focus (the activation from a later start).
  void present_now();

 private:
  void track();
  void refresh_from_window();

  GtkWindow* window_;
  mutable std::mutex mutex_;
  bool visible_ = false;
  std::optional<Point> position_;
  std::vector<Monitor> monitors_;
};

}  // namespace kestrune::platform::linux_desktop
