#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/notifier.hpp"
#include "platform/tray.hpp"

namespace kestrune::platform::windows {

// The private message a later start posts to the running instance's window (WM_USER + 100).
inline constexpr unsigned activation_message = 0x464;
// The window class that marks the running instance's window; the search looks for it.
inline constexpr const wchar_t* host_window_class = L"KestruneVpnHostWindow";

// The program's own top-level window on the window thread: hidden, titled "Kestrune", the target of
// the activation message, and the owner of the notification-area icon and its menu. Created and
// used on one thread, which runs `run_message_loop`.
class HostWindow {
 public:
  struct Events {
    std::function<void()> on_activate;                    // a later start asked for the window
    std::function<void(const std::string& id)> on_click;  // a tray menu item was chosen
  };
  explicit HostWindow(Events events);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  bool created() const { return hwnd_ != nullptr; }
  void* handle() const { return hwnd_; }

  // Runs `work` on the window thread (posted; callable from any thread).
  void post(std::function<void()> work);

  // Decodes the icon picture from an icon file's bytes (its entry nearest the small icon size;
  // PNG entries too); an error text when it cannot.
  std::string load_tray_icon(std::string_view icon_file);
  // The notification-area icon with its tooltip: the loaded picture, else `picture`; an error
  // text when the system refuses it.
  std::string add_tray_icon(const Rgba& picture, const std::string& tooltip);
  void set_tray_menu(const TrayMenu& menu);
  // A balloon from the notification-area icon; a later one replaces it. Nothing without the icon.
  void show_balloon(const std::string& title, const std::string& body);

  // Until `quit`; returns the exit code it was given.
  static int run_message_loop();
  static void quit(int code);

  // Called by the window procedure.
  long long handle_message(unsigned message, unsigned long long wparam, long long lparam);

 private:
  void show_menu();

  Events events_;
  void* hwnd_ = nullptr;
  void* icon_ = nullptr;
  bool tray_added_ = false;
  unsigned taskbar_created_ = 0;
  TrayMenu menu_;
  std::wstring tooltip_;
};

// Notifications as balloons of the host window's icon, handed to the window thread. Balloons
// replace each other whatever their kind, which keeps the newest in view.
class HostWindowNotifier final : public Notifier {
 public:
  explicit HostWindowNotifier(HostWindow& window) : window_(window) {}
  void show(NoticeKind kind, const std::string& title, const std::string& body) override;

 private:
  HostWindow& window_;
};

// A tray over the host window: menus are handed to the window thread.
class HostWindowTray final : public Tray {
 public:
  explicit HostWindowTray(HostWindow& window) : window_(window) {}
  void set_menu(const TrayMenu& menu) override;

 private:
  HostWindow& window_;
};

}  // namespace kestrune::platform::windows
