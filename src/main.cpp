#include <charconv>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "app/app.hpp"
#include "app/settings.hpp"
#include "app/storage_settings.hpp"
#include "app/texts.hpp"
#include "log/log.hpp"
#include "platform/open_files.hpp"
#include "platform/url_opener.hpp"
#include "platform/window.hpp"
#include "shell/bridge.hpp"
#include "shell/browser_host.hpp"
#include "shell/desktop/run_desktop.hpp"
#include "shell/ui_bundle.hpp"
#include "storage/storage.hpp"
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

struct Options {
  bool serve_ui = false;
  bool restarted = false;
  std::uint16_t port = 0;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve-ui") {
      options.serve_ui = true;
    } else if (arg.starts_with("--serve-ui=")) {
      auto digits = arg.substr(11);
      unsigned port = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port > 65535) {
        return std::nullopt;
      }
      options.serve_ui = true;
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == shell::desktop::restarted_argument) {
      options.restarted = true;
    } else {
      return std::nullopt;
    }
  }
  return options;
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
  // The elevated copy has started: end like an interrupt does.
  auto exit_process = [] { std::raise(SIGTERM); };
  auto started = app::start_app(app::AppConfig{
      .app = io.get_executor(),
      .pool = pool.get_executor(),
      .load_settings = load_settings,
      .services = wiring::service_builders(pool.get_executor(), shutdown.get_token()),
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
  shell::Bridge bridge(app.store(), app.commands());
  host.serve(bridge);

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
  auto options = parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "usage: kestrune [--serve-ui[=PORT]]\n");
    return 2;
  }
  log::init();
  // Probe passes hold a socket per server address; without the headroom a long list would
  // report "Timeout" for servers that simply found no free descriptor. Failing to raise it
  // leaves the system's default, which still serves ordinary lists.
  (void)platform::raise_open_file_limit();
  if (!options->serve_ui) {
    return shell::desktop::run_desktop(shell::ui_bundle(), options->restarted);
  }
  return serve_ui(options->port);
}
