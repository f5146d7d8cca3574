#include "shell/desktop/run_desktop.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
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
#include "control/control_endpoint.hpp"
#include "helper_client/tunnel_helper.hpp"
#include "i18n/translations.hpp"
#include "log/log.hpp"
#include "platform/autostart.hpp"
#include "platform/fonts.hpp"
#include "platform/linux/elevation.hpp"
#include "platform/linux/gtk_dialogs.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "platform/linux/instance_lock.hpp"
#include "platform/linux/webkit_runtime.hpp"
#include "platform/linux/window_thread.hpp"
#include "platform/url_opener.hpp"
#include "platform/user_dirs.hpp"
#include "shell/desktop/desktop_host.hpp"
#include "shell/desktop/interface_fonts.hpp"
#include "shell/desktop/web_engine.hpp"
#include "storage/storage.hpp"
#include "wiring/always_on.hpp"
#include "wiring/wiring.hpp"

namespace kestrune::shell::desktop {
namespace {

using namespace platform::linux_desktop;

// Ends at once; the tunnel core is deliberately left running until the process is gone.
[[noreturn]] void exit_now(int code = 0) {
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  std::_Exit(code);
}

// GTK answered when it was initialised; the answer is asked for only once the start-up guards run.
class GtkDisplay final : public platform::Display {
 public:
  explicit GtkDisplay(bool opened) : opened_(opened) {}
  bool available() override { return opened_; }

 private:
  bool opened_;
};

// Everything that lives on the app thread.
struct Core {
  std::unique_ptr<app::App> app;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<app::TrayController> tray;
  std::shared_ptr<app::Settings> settings;
  std::unique_ptr<wiring::AlwaysOn> always_on;
  // The control socket: a later start's knock and the command line.
  std::unique_ptr<control::ControlEndpoint> control;
};

// The tray icon starts once the window has painted its first state: its exchange with the tray
// host would otherwise share the processors with the web view's start. Should the page never
// report a painted frame, the icon starts after a few seconds all the same, so the menu's exit
// stays at hand.
constexpr guint tray_fallback_seconds = 5;

// Window thread only.
class TrayStarter {
 public:
  TrayStarter(asio::io_context& io, Core& core, std::string_view icon_bytes)
      : io_(io), core_(core), icon_bytes_(icon_bytes) {}

  void start() {
    if (started_) return;
    started_ = true;
    spdlog::info("Initializing system tray manager...");
    auto icon = decode_picture(icon_bytes_);
    if (!icon) spdlog::error("Failed to load app.ico: {}, using default icon", icon.error());
    auto tray_folder = runtime_folder().value_or(std::filesystem::temp_directory_path()) / "tray";
    auto* tray = new IndicatorTray({
        .tooltip = "Kestrune VPN",
        .icon = icon ? std::move(*icon) : app::replacement_icon(),
        .icon_folder = tray_folder,
        .on_click = [&io = io_, &core = core_](
                        const std::string& id) { asio::post(io, [&core, id] { core.tray->handle_menu_event(id); }); },
        .on_host =
            [](bool shown, const std::string& reason) {
              if (shown)
                spdlog::info("System tray initialized successfully");
              else
                spdlog::error("Failed to create system tray: {}", reason);
            },
    });
    // The icon lives as long as the process. Its menu is kept current even without a host,
    // so a tray that appears later shows the right lines.
    asio::post(io_, [&core = core_, tray] { core.tray->attach(tray); });
  }

 private:
  asio::io_context& io_;
  Core& core_;
  std::string_view icon_bytes_;
  bool started_ = false;
};

}  // namespace

HostServices host_services() {
  HostServices services;
  services.url_opener = std::make_unique<platform::SystemUrlOpener>();
  services.helper = wiring::tunnel_helper();
  services.elevation = std::make_unique<LinuxElevation>(wiring::authorise_helper(services.helper));
  services.native_dialogs = std::make_unique<GtkDialogs>();
  services.dialogs = wiring::browser_dialogs(*services.native_dialogs);
  return services;
}

int run_desktop(std::span<const BundleFile> files, bool restarted, bool hidden) {
  set_engine_environment();
  // The window's class names the desktop entry, so docks and task bars show its name and icon.
  const std::string app_id(platform::application_id);
  g_set_prgname(app_id.c_str());
  GtkDisplay display(gtk_init_check(nullptr, nullptr));
  // Set after the toolkit's start, which derives its own (capitalised) class from the name.
  gdk_set_program_class(app_id.c_str());

  auto folder = runtime_folder();
  auto dirs = platform::user_dirs();
  auto helper = wiring::tunnel_helper();
  LinuxElevation elevation(wiring::authorise_helper(helper));
  GtkDialogs dialogs;
  // The instance being replaced exits right after starting this one; a few seconds is ample.
  InstanceLock lock(folder.value_or("/nonexistent"), restarted ? std::chrono::seconds(5) : std::chrono::seconds(0));
  WebKitRuntime runtime(std::filesystem::path(KESTRUNE_WEBKIT_HELPERS));
  platform::SystemUrlOpener url_opener;
  app::StartupConfig config{
      .load_settings = [] { return storage::Storage::load(); },
      .data_dir = platform::app_data_dir(dirs),
      .runtime_download_url = std::string(build::webview_runtime_url),
  };
  auto decision = app::run_startup({display, elevation, dialogs, lock, runtime, url_opener}, config);
  if (decision.no_display) {
    std::fprintf(stderr, "kestrune: no display; run `kestrune --serve-ui` to use the client in a browser\n");
    return 1;
  }
  if (!decision.launch) return 0;
  // The font lookups open the system's font configuration: tens of milliseconds, spent this way
  // while the web engine sets up.
  std::shared_future<std::string> font_style =
      std::async(std::launch::async, [] { return interface_font_style(platform::font_family_installed); });

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  asio::thread_pool pool(4);
  std::thread app_thread([&io] { io.run(); });
  auto post_to_app = [&io](std::function<void()> work) { asio::post(io, std::move(work)); };

  Core core;
  TrayStarter tray_starter(io, core, bundle_file(files, "/app.ico"));
  DesktopHost host({
      .files = files,
      .data_dir = decision.web_data_dir,
      .font_style = font_style,
      .post_to_app = post_to_app,
      .on_focus =
          [&core](bool gained) {
            if (core.app) core.app->on_focus_changed(gained);
          },
      .on_close =
          [&core] {
            if (core.app) core.app->on_close_requested();
          },
      .on_first_render =
          [&core, &tray_starter] {
            if (core.app) core.app->on_first_render();
            on_window_thread([&tray_starter] { tray_starter.start(); });
          },
  });
  auto& window = host.window();
  if (hidden) {
    spdlog::info("[Startup] Starting hidden in the tray");
    host.load();
  } else {
    host.show_and_load();
  }

  post_to_app([&core, &io, &pool, &window, &host, &url_opener, &elevation, &dialogs, &lock, post_to_app, helper,
               hidden] {
    auto started = app::start_app(app::AppConfig{
        .app = io.get_executor(),
        .pool = pool.get_executor(),
        .load_settings =
            [&core] {
              core.settings = std::make_shared<app::StorageSettings>(storage::Storage::load());
              return core.settings;
            },
        .services = wiring::service_builders(pool.get_executor(), {}, helper),
        .window = &window,
        .texts_for = app::translated_texts,
        .pages =
            wiring::page_registry({url_opener, elevation, dialogs, [] { exit_now(); }, &window, {restarted_argument}}),
        // An unshown page never paints, so a hidden start does not wait for it.
        .first_render_from_view = !hidden,
    });
    // As in the browser host: without its services the client does not run on.
    if (!started) exit_now(1);
    core.app = std::move(*started);
    if (hidden) core.app->store().set_window_visible(false);
    wiring::refresh_autostart(core.settings, pool.get_executor());
    core.bridge = std::make_unique<Bridge>(core.app->store(), core.app->commands());
    host.attach(*core.bridge);
    core.tray = std::make_unique<app::TrayController>(app::TrayControllerConfig{
        .store = core.app->store(),
        .window = &window,
        .settings = *core.settings,
        .system_texts = [] { return i18n::translations(storage::Language::System); },
        .exit = [] { exit_now(); },
    });
    control::ControlHooks hooks{
        // Shown and focused, also when hidden or minimised.
        .show =
            [&window, &core, post_to_app] {
              on_window_thread([&window, &core, post_to_app] {
                window.present_now();
                post_to_app([&core] { core.app->on_focus_changed(true); });
              });
              return control::Shown{};
            },
        // The tray's Exit, position saved and all.
        .quit = [&core] { core.tray->handle_menu_event("exit"); },
    };
    core.control = std::make_unique<control::ControlEndpoint>(io.get_executor(), *core.app, std::move(hooks),
                                                              lock.activation_fd());
    core.always_on = std::make_unique<wiring::AlwaysOn>(*core.app, io.get_executor(), pool.get_executor(),
                                                        wiring::session_platform());
  });

  // Hidden, the tray is the only way in: it starts at once.
  if (hidden) tray_starter.start();
  g_timeout_add_seconds(
      tray_fallback_seconds,
      +[](gpointer starter) -> gboolean {
        static_cast<TrayStarter*>(starter)->start();
        return G_SOURCE_REMOVE;
      },
      &tray_starter);

  gtk_main();
  exit_now();
}

}  // namespace kestrune::shell::desktop
