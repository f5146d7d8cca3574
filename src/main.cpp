#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "app/app.hpp"
#include "app/settings.hpp"
#include "app/storage_settings.hpp"
#include "app/texts.hpp"
#include "build_config.hpp"
#ifndef _WIN32
#include "cli/cli.hpp"
#include "control/control_endpoint.hpp"
#endif
#include "components/settings/core_version.hpp"
#include "i18n/translations.hpp"
#include "launch/options.hpp"
#include "log/log.hpp"
#include "platform/open_files.hpp"
#include "platform/url_opener.hpp"
#include "platform/window.hpp"
#include "shell/bridge.hpp"
#include "shell/browser_host.hpp"
#include "shell/desktop/run_desktop.hpp"
#include "shell/ui_bundle.hpp"
#include "storage/storage.hpp"
#include "vpn/core_library.hpp"
#include "wiring/always_on.hpp"
#include "wiring/wiring.hpp"

namespace {

using namespace kestrune;

std::vector<shell::StaticFile> view_files() {
  std::vector<shell::StaticFile> files;
  for (const auto& f : shell::ui_bundle()) files.push_back({f.path, f.mime, f.content});
  return files;
}

std::shared_ptr<app::Settings> load_settings() {
  return std::make_shared<app::StorageSettings>(storage::Storage::load());
}

int serve_ui(std::uint16_t port) {
  asio::io_context io;
  asio::thread_pool pool(4);
  // Ends transfers still in flight at shutdown, so joining the pool takes a second at most.
  std::stop_source shutdown;
  platform::HeadlessWindow window;

  shell::BrowserHost host(io.get_executor(), {.port = port, .files = view_files()});
  auto bound = host.bind();
  if (!bound) {
    fmt::print(stderr, "kestrune: {}\n", shell::display_text(bound.error()));
    return 1;
  }
  // The first line of standard output, at once, whatever stdout is.
  fmt::print("UI: {}\n", host.url());
  std::fflush(stdout);

  auto services = shell::desktop::host_services();
  auto& opener = *services.url_opener;
  auto& elevation = *services.elevation;
  auto& dialogs = *services.dialogs;
  auto helper = services.helper;
  // The elevated copy has started: end like an interrupt does.
  auto exit_process = [] { std::raise(SIGTERM); };
  auto started = app::start_app(app::AppConfig{
      .app = io.get_executor(),
      .pool = pool.get_executor(),
      .load_settings = load_settings,
      .services = wiring::service_builders(pool.get_executor(), shutdown.get_token(), helper),
      .window = &window,
      .texts_for = app::translated_texts,
      .pages = wiring::page_registry({opener, elevation, dialogs, exit_process, &window, {"--serve-ui"}}),
  });
  if (!started) {
    host.stop();
    shutdown.request_stop();
    pool.join();
    return 1;
  }
  auto& app = **started;
  wiring::refresh_autostart(app.services().storage, pool.get_executor());
  shell::Bridge bridge(app.store(), app.commands());
  host.serve(bridge);
  wiring::AlwaysOn always_on(app, io.get_executor(), pool.get_executor(), wiring::session_platform());
#ifndef _WIN32
  control::BrowserControl control(io.get_executor(), app, host.url());
#endif

  shell::run_until_interrupted(io, host);
  host.stop();
  shutdown.request_stop();
  pool.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifndef _WIN32
  // `kestrune status` and the other subcommands talk to the running client and end.
  if (argc > 1 && cli::is_subcommand(argv[1])) return cli::run(argc, argv);
#endif
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto options = launch::parse(args);
  if (!options) {
    fmt::print(stderr, "{}\n", launch::usage_line());
    return 2;
  }
  // Printed in the language of the system, as nothing else is loaded yet.
  auto texts = i18n::translations(storage::Language::System);
  if (options->action == launch::Action::PrintHelp) {
    fmt::print("{}", launch::help_text(texts));
    return 0;
  }
  if (options->action == launch::Action::PrintVersion) {
    auto core = components::core_version_text(vpn::process_core_library());
    fmt::print("{}", launch::version_text(build::version(), core, texts));
    return 0;
  }
  log::init();
  // A probe pass holds a socket per 64 server addresses, the tunnel and the window more; the
  // headroom keeps a long list from reporting "Timeout" for servers that found no free
  // descriptor, and growing the table now means no pass waits for it later. Failing to raise it
  // leaves the system's default, which still serves ordinary lists. The web engine's library
  // has started a thread of its own before main, so growing the descriptor table waits for the
  // kernel's grace period (about 20 ms): that wait is spent beside the window's start.
  std::jthread open_files([] { (void)platform::raise_open_file_limit(); });
  if (!options->serve_ui) {
    return shell::desktop::run_desktop(shell::ui_bundle(), options->restarted, options->hidden);
  }
  return serve_ui(options->port);
}
