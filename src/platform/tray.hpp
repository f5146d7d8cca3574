#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::platform {

struct TrayMenuItem {
  enum class Kind : std::uint8_t { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;  // empty for status lines
  std::string label;
  bool enabled = false;
  bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

// An RGBA picture, 8 bits per channel, rows top to bottom.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// A notification-area icon with a replaceable menu. Called from the app thread; the
// implementation marshals to the window thread and reports clicks through `on_click`.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_menu(const TrayMenu& menu) = 0;
};

}  // namespace kestrune::platform
