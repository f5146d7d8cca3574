#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/tray.hpp"

namespace kestrune::platform::linux_desktop {

// Decodes an embedded picture (any format gdk-pixbuf reads, .ico included) to RGBA.
std::expected<Rgba, std::string> decode_picture(std::string_view bytes);

// A StatusNotifier item (libayatana-appindicator3). Built on the window thread; `set_menu`
// may be called from any thread. `on_host` reports once whether a tray host took the item.
class IndicatorTray final : public Tray {
 public:
  struct Options {
    std::string tooltip;
    Rgba icon;
    std::filesystem::path icon_folder;                            // where the icon is written for the host to read
    std::function<void(const std::string& id)> on_click;          // window thread
    std::function<void(bool shown, std::string reason)> on_host;  // window thread
  };
  explicit IndicatorTray(Options options);
  ~IndicatorTray() override;
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  void set_menu(const TrayMenu& menu) override;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace kestrune::platform::linux_desktop
