/*
 * Runs the client on Windows with two threads. The calling thread owns the host window, the tray
 * icon and the message loop, while `app_thread` runs the `io_context` on which the app, its bridge
 * and the tray controller are built and used. Work crosses to the app thread through `post_to_app`
 * and back through `host_window.post`. The start-up guards and the binding of the interface come
 * first and may still return normally; once the app thread exists, the program ends through
 * `exit_now`.
 */
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <memory>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "app/app.hpp"
#include "app/startup.hpp"
#include "app/storage_settings.hpp"
#include "app/texts.hpp"
#include "app/tray.hpp"
#include "build_config.hpp"
#include "i18n/translations.hpp"
#include "log/log.hpp"
#include "platform/user_dirs.hpp"
#include "platform/windows/browser_window.hpp"
#include "platform/windows/elevation.hpp"
#include "platform/windows/host_window.hpp"
#include "platform/windows/instance_mutex.hpp"
#include "platform/windows/message_box_dialogs.hpp"
#include "platform/windows/system_events.hpp"
#include "shell/bridge.hpp"
#include "shell/browser_host.hpp"
#include "shell/desktop/run_desktop.hpp"
#include "storage/storage.hpp"
#include "wiring/always_on.hpp"
#include "wiring/wiring.hpp"

namespace kestrune::shell::desktop {
namespace {

using namespace platform::windows;

// Ends at once; the tunnel core is deliberately left running until the process is gone.
[[noreturn]] void exit_now(int code = 0) {
  // TerminateProcess runs no exit handlers or static destructors, so buffered log lines and output
  // would be lost without these two flushes.
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  // TerminateProcess is not declared as never returning; this call keeps the [[noreturn]] promise.
  std::_Exit(code);
}

// A Windows session always has a desktop to show windows on.
class WindowsDisplay final : public platform::Display {
 public:
  bool available() override { return true; }
};

// Everything that lives on the app thread.
struct Core {
  std::unique_ptr<app::App> app;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<app::TrayController> tray;
  // Filled by the `load_settings` callback during `start_app`; the tray controller and the
  // autostart refresh then use the same object.
  std::shared_ptr<app::Settings> settings;
  std::unique_ptr<wiring::AlwaysOn> always_on;
};

}  // namespace

HostServices host_services() {
  HostServices services;
  services.url_opener = std::make_unique<platform::SystemUrlOpener>();
  services.elevation = std::make_unique<WindowsElevation>();
  services.native_dialogs = std::make_unique<MessageBoxDialogs>();
  // Built from the object `native_dialogs` owns, so that one has to exist first. Returning the
  // struct moves the pointers only; the object keeps its address.
  services.dialogs = wiring::browser_dialogs(*services.native_dialogs);
  return services;
}

int run_desktop(std::span<const BundleFile> files, bool restarted, bool hidden) {
  // The shell's calls (opening addresses, the notification area) want an apartment on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto dirs = platform::user_dirs();
  WindowsDisplay display;
  WindowsElevation elevation;
  MessageBoxDialogs dialogs;
  InstanceMutex mutex;
  BrowserRuntime runtime;
  platform::SystemUrlOpener url_opener;
  app::StartupConfig config{
      .load_settings = [] { return storage::Storage::load(); },
      .data_dir = platform::app_data_dir(dirs),
      .runtime_download_url = std::string(build::webview_runtime_url),
  };
  // The instance being replaced exits right after starting this one: its mutex goes with it.
  if (restarted) {
    // Waits at most 50 × 100 ms, about 5 seconds, then carries on even if the mutex is still
    // there.
    for (int i = 0; i < 50; ++i) {
      HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\KestruneVPNSingleInstance");
      if (running == nullptr) break;
      // An open handle would itself keep the mutex alive after the old process is gone, so it is
      // closed before each sleep.
      CloseHandle(running);
      Sleep(100);
    }
  }
  auto decision = app::run_startup({display, elevation, dialogs, mutex, runtime, url_opener}, config);
  if (!decision.launch) return 0;

  asio::io_context io;
  // Without the guard, `io.run()` would return as soon as its queue was empty and later posts
  // would never run.
  auto guard = asio::make_work_guard(io);
  asio::thread_pool pool(4);
  // `asio::post` only queues the work, so the caller never runs it itself. One thread runs `io`,
  // which is why `core` needs no lock.
  auto post_to_app = [&io](std::function<void()> work) { asio::post(io, std::move(work)); };

  Core core;
  // The interface is served on the loopback address, as in the browser mode.
  std::vector<StaticFile> served;
  for (const auto& f : files) served.push_back({f.path, f.mime, f.content});
  // Port 0 lets the system pick a free port, so the address is read only after `bind()` has
  // succeeded.
  BrowserHost host(io.get_executor(), {.port = 0, .files = std::move(served)});
  if (auto bound = host.bind(); !bound) {
    spdlog::error("The interface cannot be served: {}", display_text(bound.error()));
    return 1;
  }
  spdlog::info("UI: {}", host.url());

  // The two windows need each other: `BrowserWindow` posts through `host_window`, whose callback
  // shows the `BrowserWindow`. This pointer lets `host_window` be built first.
  BrowserWindow* window_slot = nullptr;  // set before the app thread runs
  HostWindow host_window({
      .on_activate =
          [&core, &post_to_app, &window_slot] {
            spdlog::info("[Window] A later start asked for the window");
            post_to_app([&core, &window_slot] {
              if (!core.app || window_slot == nullptr) return;
              window_slot->show();
              // A browser tells nothing of its focus, and a focus gain would show the window once
              // more (a second tab): this only brings the visibility into the state.
              core.app->on_focus_changed(false);
            });
          },
      .on_click = [&core, &post_to_app](
                      const std::string& id) { post_to_app([&core, id] { core.tray->handle_menu_event(id); }); },
  });
  // "browser" is appended in both cases: with no web data folder and a temporary folder of
  // C:\Temp, the profile is C:\Temp\kestrune\browser.
  auto profile = decision.web_data_dir.value_or(std::filesystem::temp_directory_path() / "kestrune") / "browser";
  BrowserWindow window({
      .url = host.url(),
      .profile_dir = profile,
      .fallback = &url_opener,
      .post_to_window = [&host_window](std::function<void()> work) { host_window.post(std::move(work)); },
  });
  window_slot = &window;
  HostWindowTray tray(host_window);

  std::thread app_thread([&io] { io.run(); });
  // Capturing the locals by reference works because this function's frame stays until the process
  // ends. The order matters: the bridge needs the app's store and commands, the host needs the
  // bridge, and the window is shown last, when its page can be served.
  post_to_app([&] {
    auto started = app::start_app(app::AppConfig{
        .app = io.get_executor(),
        .pool = pool.get_executor(),
        .load_settings =
            [&core] {
              core.settings = std::make_shared<app::StorageSettings>(storage::Storage::load());
              return core.settings;
            },
        .services = wiring::service_builders(pool.get_executor()),
        .window = &window,
        .texts_for = app::translated_texts,
        .pages =
            wiring::page_registry({url_opener, elevation, dialogs, [] { exit_now(); }, &window, {restarted_argument}}),
    });
    // A plain return would only end this task and leave the message loop running without an app.
    if (!started) exit_now(1);
    core.app = std::move(*started);
    core.bridge = std::make_unique<Bridge>(core.app->store(), core.app->commands());
    host.serve(*core.bridge);
    core.tray = std::make_unique<app::TrayController>(app::TrayControllerConfig{
        .store = core.app->store(),
        .window = &window,
        .settings = *core.settings,
        .system_texts = [] { return i18n::translations(storage::Language::System); },
        .exit = [] { exit_now(); },
    });
    core.tray->attach(&tray);
    wiring::refresh_autostart(core.settings, pool.get_executor());
    core.always_on = std::make_unique<wiring::AlwaysOn>(
        *core.app, io.get_executor(), pool.get_executor(),
        wiring::AlwaysOn::Platform{.events = std::make_unique<platform::windows::WindowsSystemEvents>(),
                                   .notifier = std::make_shared<HostWindowNotifier>(host_window)});
    // A start with the session waits in the notification area until the user asks for the window.
    if (!hidden) window.show();
  });

  spdlog::info("Initializing system tray manager...");
  // A missing "/app.ico" arrives as empty content. Neither an icon that fails to load nor a tray
  // that cannot be created stops the start.
  if (auto error = host_window.load_tray_icon(bundle_file(files, "/app.ico")); !error.empty()) {
    spdlog::error("Failed to load app.ico: {}, using default icon", error);
  }
  if (auto error = host_window.add_tray_icon(app::replacement_icon(), "Kestrune VPN"); !error.empty()) {
    spdlog::error("Failed to create system tray: {}", error);
  } else {
    spdlog::info("System tray initialized successfully");
  }
  HostWindow::run_message_loop();
  // Returning instead would destroy the still joinable `app_thread`, which calls std::terminate.
  exit_now();
}

}  // namespace kestrune::shell::desktop
