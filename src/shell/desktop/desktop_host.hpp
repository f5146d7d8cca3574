#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/gtk_window.hpp"
#include "shell/bridge.hpp"
#include "shell/ui_bundle.hpp"

namespace kestrune::shell::desktop {

struct DesktopHostConfig {
  std::span<const BundleFile> files;
  std::optional<std::filesystem::path> data_dir;  // web view data; absent: the engine's default
  // The window's own style sheet (`interface_font_style`), awaited once the web engine is set up.
  std::shared_future<std::string> font_style;
  // Runs work on the app thread.
  std::function<void(std::function<void()>)> post_to_app;
  std::function<void(bool gained)> on_focus;  // app thread
  std::function<void()> on_close;             // app thread
  std::function<void()> on_first_render;      // app thread; once, when the view has painted the state
};

// The main window: a frameless 400 × 720 GTK window holding a web view that loads the view
// bundle from app:// and talks to the core through the bridge. Built and used on the window
// thread; the bridge is only touched on the app thread.
class DesktopHost {
 public:
  explicit DesktopHost(DesktopHostConfig config);
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  platform::linux_desktop::GtkMainWindow& window() { return *ops_; }

  // Window thread: shows the window and loads the view, which waits for its state meanwhile.
  // Done before the core is built, so that the web process starts alongside it.
  void show_and_load();
  // Window thread: loads the view without showing the window.
  void load();
  // App thread: connects the bridge; a page already loaded gets the whole state now.
  void attach(Bridge& bridge);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_rendered_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  // Window thread: moves the view from its off-screen window into the main window.
  void take_view_back();
  // Any thread: hands one message line to the page.
  void deliver(const std::string& text);

  DesktopHostConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* offscreen_ = nullptr;  // holds the view of a window that has not been shown yet
  std::unique_ptr<platform::linux_desktop::GtkMainWindow> ops_;
  Bridge* bridge_ = nullptr;    // app thread
  Bridge::ViewId view_id_ = 0;  // app thread
  bool committed_ = false;      // app thread: a document is loaded
  bool rendered_ = false;       // window thread
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The page address the window loads.
inline constexpr const char* start_uri = "app://kestrune/index.html";

}  // namespace kestrune::shell::desktop
