// The view under load: the real bundle and bridge over a state holding 1,000 servers, with
// commands that make the changes a running client makes. Driven by render_bench.mjs.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/commands.hpp"
#include "app/store.hpp"
#include "app/texts.hpp"
#include "components/connection_panel/panel_view.hpp"
#include "i18n/translations.hpp"
#include "shell/bridge.hpp"
#include "shell/browser_host.hpp"
#include "shell/ui_bundle.hpp"

namespace {

using namespace kestrune;

// Base of the server keys: entry i gets first_key + i, so this value is also the key of the first
// server, the one main selects and bench.latency updates.
constexpr std::int64_t first_key = 6'000'000'000'000'000'000;

std::vector<app::ServerInfo> server_list(int count) {
  std::vector<app::ServerInfo> servers;
  for (int i = 0; i < count; ++i) {
    app::ServerRecord record{.id = i + 1,
                             .tier = static_cast<api::models::Plan>(1 + i % 4),
                             .name = fmt::format("Tokyo {:04}", i),
                             .country_code = "JP",
                             .country = "Japan",
                             .city = "Tokyo",
                             .ip = fmt::format("127.0.{}.{}", i / 250, i % 250 + 2),
                             .port = static_cast<std::uint16_t>(40000 + i),
                             .ping_port = static_cast<std::uint16_t>(41000 + i)};
    servers.push_back(
        {.record = std::move(record), .key = first_key + i, .latency_ms = static_cast<std::uint64_t>(20 + i % 200)});
  }
  return servers;
}

// A missing argument and one that is not a JSON integer both read as 0, so 12.0 or "12" gives 0
// rather than an error.
std::int64_t int_arg(const nlohmann::json& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

int main() {
  asio::io_context io;
  app::Store store(
      [] {
        app::StoreInit init;
        init.has_access_token = true;
        // Must equal a key that server_list hands out, here its first entry, for the selection to
        // match a server in the list.
        init.selected_server = first_key;
        return init;
      }(),
      io.get_executor());
  store.set_servers(server_list(1000));
  store.set_texts(app::translated_texts(storage::Language::En));
  store.set_route(app::Route::Home);

  // The home page's panel, derived as the client derives it.
  auto publish_panel = [&store] {
    store.set_page_state("connection_panel", components::panel_view(store, components::PanelState{},
                                                                    i18n::translations(storage::Language::En)));
  };
  app::SliceSet shown;
  for (auto slice : {app::Slice::Servers, app::Slice::ServerLatencies, app::Slice::SelectedServer, app::Slice::Vpn,
                     app::Slice::Traffic}) {
    // The enumerator's value is the bit position. A slice the panel reads but this set leaves out
    // would change without the panel being derived again.
    shown.set(static_cast<std::size_t>(slice));
  }
  store.watch(shown, publish_panel);
  // Called once by hand so that the flush below already has a panel to work with, before any
  // command changes a watched slice.
  publish_panel();
  store.flush();

  app::CommandRegistry commands;
  std::vector<app::CommandRegistration> registrations;
  auto add = [&](std::string name, app::CommandHandler handler) {
    registrations.push_back(*commands.add(std::move(name), std::move(handler)));
  };
  // A probe result for the selected server: only the latencies travel.
  add("bench.latency", [&](const nlohmann::json& args) -> std::expected<void, app::CommandError> {
    store.set_server_latency(first_key, static_cast<std::uint64_t>(int_arg(args, "ms")));
    return {};
  });
  // The once-a-second figures while connected.
  add("bench.traffic", [&](const nlohmann::json& args) -> std::expected<void, app::CommandError> {
    // Set on every call, so the figures never stand beside a disconnected state; the name is that
    // of entry 0 in server_list.
    store.set_vpn(app::vpn_state::Connected{.server = "Tokyo 0000", .connection_id = 1});
    store.set_traffic({.upload_total = int_arg(args, "bytes"),
                       .download_total = int_arg(args, "bytes") * 7,
                       .memory = 52'000'000,
                       .connections = 7});
    return {};
  });

  shell::Bridge bridge(store, commands);
  std::vector<shell::StaticFile> files;
  for (const auto& f : shell::ui_bundle()) files.push_back({f.path, f.mime, f.content});
  // Port 0 lets the system pick a free port, so the address is known only after bind succeeds.
  shell::BrowserHost host(io.get_executor(), {.port = 0, .files = files});
  if (auto bound = host.bind(); !bound) {
    fmt::print(stderr, "cannot bind\n");
    return 1;
  }
  fmt::print("UI: {}\n", host.url());
  // Piped stdout is usually block-buffered; unflushed, the URL could sit in the buffer while the
  // host runs and a driver waits for it.
  std::fflush(stdout);
  host.serve(bridge);

  shell::run_until_interrupted(io, host);
  return 0;
}
