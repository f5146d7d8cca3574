#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/url_opener.hpp"
#include "platform/web_runtime.hpp"
#include "platform/window.hpp"

namespace kestrune::platform::windows {

// A browser that can show a page as an app window (no tabs or address bar), from the system's
// registered application paths; absent when none is installed.
std::optional<std::filesystem::path> app_mode_browser();

// The interface's window until a web view host exists on Windows: the interface's address shown
// in an app window of the system's browser (a private profile in `profile_dir`), or in the default
// browser where no browser offers app windows. Showing again brings the same window forward;
// hiding closes the app window (the interface stays served, so the tray shows it again).
class BrowserWindow final : public Window {
 public:
  struct Options {
    std::string url;
    std::filesystem::path profile_dir;
    UrlOpener* fallback = nullptr;
    // Runs work on the window thread (the shell calls there need its COM apartment).
    std::function<void(std::function<void()>)> post_to_window;
  };
  explicit BrowserWindow(Options options);
  ~BrowserWindow() override;

  void minimize() override;
  void request_close() override { hide(); }
  void show() override;
  void hide() override;
  void focus() override;
  bool is_visible() const override;
  std::optional<Point> outer_position() const override;
  void move_to(Point position) override;
  std::vector<Monitor> monitors() const override;

 private:
  void launch();
  bool app_running() const;
  void for_each_app_window(const std::function<void(void*)>& action) const;

  Options options_;
  mutable std::mutex mutex_;
  void* process_ = nullptr;  // the app window's browser process, when this client started one
  unsigned long process_id_ = 0;
  bool visible_ = false;
};

// The engine of the interface on Windows today: a browser, found by `app_mode_browser` or the
// system's default handler for web addresses, which always exists.
class BrowserRuntime final : public WebRuntime {
 public:
  std::optional<std::string> version() override;
  WebEngineComponent component() const override;
};

}  // namespace kestrune::platform::windows
