#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune::platform {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// A monitor's rectangle in physical pixels.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool contains(Point p) const {
    auto px = static_cast<std::int64_t>(p.x), py = static_cast<std::int64_t>(p.y);
    return x <= px && px < std::int64_t{x} + width && y <= py && py < std::int64_t{y} + height;
  }
};

// Operations on the one main window, called from the app thread. Implementations
// marshal the work to the window thread and answer queries from what they last saw.
class Window {
 public:
  virtual ~Window() = default;
  virtual void minimize() = 0;
  // The main window closes by hiding; the process and the tunnel stay.
  virtual void request_close() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual bool is_visible() const = 0;
  virtual std::optional<Point> outer_position() const = 0;
  // Moves the outer top-left corner without resizing, activating or restacking.
  virtual void move_to(Point position) = 0;
  virtual std::vector<Monitor> monitors() const = 0;
};

// The browser host has no native window: it keeps the visibility it was told and
// otherwise does nothing.
class HeadlessWindow final : public Window {
 public:
  void minimize() override {}
  void request_close() override { visible_ = false; }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  void focus() override {}
  bool is_visible() const override { return visible_; }
  std::optional<Point> outer_position() const override { return std::nullopt; }
  void move_to(Point) override {}
  std::vector<Monitor> monitors() const override { return {}; }

 private:
  bool visible_ = true;
};

}  // namespace kestrune::platform
