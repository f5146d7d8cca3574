#include "control/control_service.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "components/server_display/server_display.hpp"
#include "components/server_list/server_list_view.hpp"
#include "connection/connection_failure.hpp"
#include "connection/connection_service.hpp"
#include "control/close_names.hpp"
#include "i18n/translations.hpp"
#include "log/log.hpp"

namespace kestrune::control {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// How often a waiting request looks at the state again. Waits are rare and short, and the
// state's watchers belong to the pages.
constexpr std::chrono::milliseconds poll_interval{50};
// After a list has arrived, how long its first latency pass is given to fill in the figures.
constexpr std::chrono::seconds latency_pass_wait{6};

TunnelState tunnel_state(const app::VpnState& vpn) {
  return std::visit(
      [](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, app::vpn_state::Connecting>) return TunnelState::Connecting;
        if constexpr (std::is_same_v<S, app::vpn_state::Connected>) return TunnelState::Connected;
        if constexpr (std::is_same_v<S, app::vpn_state::Disconnecting>) return TunnelState::Disconnecting;
        if constexpr (std::is_same_v<S, app::vpn_state::Error>) return TunnelState::Error;
        return TunnelState::Disconnected;
      },
      vpn);
}

std::string display_name(const app::ServerRecord& record) { return record.name.value_or("Unknown"); }

// The list entry a typed name or id stands for: the exact name, else the id, else the one
// name that differs only in case.
std::optional<std::size_t> find_server(const std::vector<app::ServerInfo>& servers, std::string_view wanted) {
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (servers[i].record.name == wanted) return i;
  }
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), id);
  if (ec == std::errc() && end == wanted.data() + wanted.size()) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (servers[i].record.id == id) return i;
    }
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (!servers[i].record.name || !same_name(*servers[i].record.name, wanted)) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

bool all_measured(const std::vector<app::ServerInfo>& servers) {
  return std::all_of(servers.begin(), servers.end(), [](const auto& s) { return s.latency_ms.has_value(); });
}

}  // namespace

ControlService::ControlService(app::App& app, asio::any_io_executor executor, ControlHooks hooks)
    : app_(app), executor_(std::move(executor)), hooks_(std::move(hooks)) {}

ControlService::~ControlService() { *alive_ = false; }

bool ControlService::signed_in() const { return std::holds_alternative<app::LoggedIn>(app_.store().auth()); }

Status ControlService::status() const {
  const auto& store = app_.store();
  Status s;
  s.signed_in = signed_in();
  if (const auto* loaded = std::get_if<app::profile_state::Loaded>(&store.profile())) {
    s.user = loaded->profile.username;
  } else if (const auto* in = std::get_if<app::LoggedIn>(&store.auth()); in && !in->username.empty()) {
    s.user = in->username;
  }
  if (!s.signed_in) s.user.reset();
  s.state = tunnel_state(store.vpn());
  if (const auto* c = std::get_if<app::vpn_state::Connected>(&store.vpn())) s.server = c->server;
  if (const auto* e = std::get_if<app::vpn_state::Error>(&store.vpn())) s.error = e->message;
  if (const auto* selected = components::selected_server(store)) s.selected = display_name(selected->record);
  s.mode = store.connection_mode() == storage::ConnectionMode::Global ? RoutingMode::Global : RoutingMode::Smart;
  auto proxy = store.proxy_mode();
  s.proxy = {proxy.tun_enabled, proxy.mixed_enabled, proxy.mixed_port};
  const auto& traffic = store.traffic();
  s.traffic = {traffic.upload_total, traffic.download_total, traffic.connections};
  return s;
}

ServerList ControlService::server_list() const {
  const auto& store = app_.store();
  auto level = components::user_level(store.profile());
  ServerList list;
  for (const auto& server : store.servers()) {
    const auto& r = server.record;
    list.servers.push_back(ServerEntry{
        .name = display_name(r),
        .id = r.id,
        .city = r.city,
        .country = r.country,
        .latency_ms = app::is_measurement(server.latency_ms) ? server.latency_ms : std::nullopt,
        .timed_out = server.latency_ms.has_value() && !app::is_measurement(server.latency_ms),
        .tier = components::server_tier(r),
        .locked = components::is_locked(r, level),
        .selected = store.selected_server() == server.key,
    });
  }
  return list;
}

Failure ControlService::failure(FailureCode code, std::string message) const {
  return Failure{code, std::move(message), {}};
}

void ControlService::quit() {
  spdlog::info("[Control] Quit requested");
  if (hooks_.quit) hooks_.quit();
}

asio::awaitable<bool> ControlService::wait_until(std::function<bool()> done, Deadline deadline) {
  auto alive = alive_;
  asio::steady_timer timer(executor_);
  for (;;) {
    if (!*alive) co_return false;
    if (done()) co_return true;
    auto now = Clock::now();
    if (now >= deadline) co_return false;
    timer.expires_at(std::min(deadline, now + poll_interval));
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> ControlService::settle() {
  // The store's flush was posted by the write that needs it, so it runs before this.
  co_await asio::post(executor_, asio::use_awaitable);
}

bool ControlService::press(std::string_view command, const json& args) {
  return app_.commands().dispatch(command, args).has_value();
}

asio::awaitable<bool> ControlService::navigate(std::string_view path) {
  if (!press("router.navigate", json{{"path", path}})) co_return false;
  co_await settle();
  co_return *alive_;
}

asio::awaitable<bool> ControlService::idle(Deadline deadline) {
  auto connection = app_.services().connection;
  if (!connection) co_return false;
  co_return co_await wait_until([connection] { return !connection->busy(); }, deadline);
}

asio::awaitable<std::optional<Failure>> ControlService::load_list(Deadline deadline) {
  auto alive = alive_;
  if (!co_await navigate("/servers")) co_return failure(FailureCode::Failed);
  auto loaded = [this] {
    const auto& pages = app_.store().pages();
    auto page = pages.find("server_list");
    return page != pages.end() && page->contains("loading") && (*page)["loading"] == false;
  };
  if (!co_await wait_until(loaded, deadline)) co_return failure(FailureCode::TimedOut);
  if (!signed_in()) co_return failure(FailureCode::NotSignedIn);
  if (app_.store().servers().empty()) {
    const auto& page = app_.store().pages()["server_list"];
    std::string error = page.contains("error") && page["error"].is_string() ? page["error"].get<std::string>() : "";
    co_return failure(FailureCode::ListUnavailable, std::move(error));
  }
  co_return std::nullopt;
}

asio::awaitable<Reply> ControlService::handle(Request request) {
  auto deadline = Clock::now() + patience;
  switch (request.verb) {
    case Verb::Status:
      co_return status();
    case Verb::Show:
      co_return hooks_.show ? hooks_.show() : Shown{};
    case Verb::Quit:
      co_return Ended{};
    case Verb::Servers:
      co_return co_await servers(deadline);
    case Verb::Connect:
      co_return co_await connect(std::move(request.server), deadline);
    case Verb::Disconnect:
      co_return co_await disconnect(deadline);
  }
  co_return failure(FailureCode::BadRequest);
}

asio::awaitable<Reply> ControlService::servers(Deadline deadline) {
  if (!signed_in()) co_return failure(FailureCode::NotSignedIn);
  if (app_.store().servers().empty()) {
    // The list comes with a visit to its page; the window returns to where it was.
    auto previous = app_.store().route();
    if (auto failed = co_await load_list(deadline)) co_return *failed;
    auto settled = std::min(deadline, Clock::now() + latency_pass_wait);
    co_await wait_until([this] { return all_measured(app_.store().servers()); }, settled);
    if (!*alive_) co_return failure(FailureCode::Failed);
    if (app_.store().route() == app::Route::Servers && previous != app::Route::Servers) {
      app_.router().navigate(previous);
    }
  }
  co_return server_list();
}

asio::awaitable<Reply> ControlService::finish_procedure(Deadline deadline, FailureCode code) {
  auto connection = app_.services().connection;
  if (!co_await idle(deadline)) co_return failure(FailureCode::TimedOut);
  if (auto notice = connection->panel().notice) {
    auto tr = i18n::translations(app_.store().language());
    co_return failure(connection::is_notice(notice->cause) ? FailureCode::NoServer : FailureCode::Failed,
                      connection::failure_text(*notice, tr));
  }
  auto now = status();
  if (now.state == TunnelState::Error) co_return failure(code, now.error.value_or(""));
  co_return now;
}

asio::awaitable<Reply> ControlService::disconnect(Deadline deadline) {
  spdlog::info("[Control] Disconnect requested");
  auto connection = app_.services().connection;
  if (!connection) co_return failure(FailureCode::Failed);
  if (!co_await idle(deadline)) co_return failure(FailureCode::TimedOut);
  auto state = tunnel_state(app_.store().vpn());
  if (state == TunnelState::Disconnected || state == TunnelState::Error) co_return status();
  if (!signed_in()) co_return failure(FailureCode::NotSignedIn);
  if (app_.store().route() != app::Route::Home && !co_await navigate("/")) co_return failure(FailureCode::Failed);
  if (!press("connection.disconnect")) co_return failure(FailureCode::Failed);
  co_return co_await finish_procedure(deadline, FailureCode::Failed);
}

asio::awaitable<Reply> ControlService::connect(std::optional<std::string> wanted, Deadline deadline) {
  spdlog::info("[Control] Connect requested");
  auto connection = app_.services().connection;
  auto tr = i18n::translations(app_.store().language());
  if (!connection) co_return failure(FailureCode::Failed);
  if (!signed_in()) co_return failure(FailureCode::NotSignedIn);
  // A procedure the window started runs to its end first.
  if (!co_await idle(deadline)) co_return failure(FailureCode::TimedOut);

  if (app_.store().route() != app::Route::Home && !co_await navigate("/")) co_return failure(FailureCode::Failed);
  // The plan decides which servers are locked; the home page reads it.
  co_await wait_until([this] { return !std::holds_alternative<app::profile_state::Loading>(app_.store().profile()); },
                      std::min(deadline, Clock::now() + std::chrono::seconds(10)));

  const auto& store = app_.store();
  std::optional<std::int64_t> target;
  if (wanted) {
    auto index = find_server(store.servers(), *wanted);
    if (!index) {
      // Not in the list the window has: the list is read afresh, as a visit to its page does.
      if (auto failed = co_await load_list(deadline)) co_return *failed;
      index = find_server(app_.store().servers(), *wanted);
    }
    const auto& servers = app_.store().servers();
    if (!index) {
      std::vector<std::string> names;
      for (const auto& s : servers) names.push_back(display_name(s.record));
      auto reply = failure(FailureCode::UnknownServer, *wanted);
      reply.candidates = close_names(*wanted, names);
      co_return reply;
    }
    const auto& record = servers[*index].record;
    if (components::is_locked(record, components::user_level(app_.store().profile()))) {
      auto reply = failure(FailureCode::ServerLocked, display_name(record));
      reply.candidates = {std::string(components::plan_name(tr, components::server_tier(record)))};
      co_return reply;
    }
    target = servers[*index].key;
  } else if (!components::selected_server(store)) {
    // No list yet: its page loads it, and with automatic choice its first pass picks the fastest.
    if (store.servers().empty()) {
      if (auto failed = co_await load_list(deadline)) co_return *failed;
      if (app_.store().auto_select()) {
        auto settled = std::min(deadline, Clock::now() + latency_pass_wait);
        co_await wait_until([this] { return components::selected_server(app_.store()) != nullptr; }, settled);
      }
    }
    if (!components::selected_server(app_.store())) {
      co_return failure(FailureCode::NoServer, std::string(tr.error_select_server_first()));
    }
  }
  if (!*alive_) co_return failure(FailureCode::Failed);

  // Already there: nothing to press.
  auto state = tunnel_state(app_.store().vpn());
  bool on_target = !target || app_.store().selected_server() == target;
  if (state == TunnelState::Connected && on_target) co_return status();
  if (state == TunnelState::Connected) {
    if (app_.store().route() != app::Route::Home && !co_await navigate("/")) co_return failure(FailureCode::Failed);
    if (!press("connection.disconnect")) co_return failure(FailureCode::Failed);
    if (!co_await idle(deadline)) co_return failure(FailureCode::TimedOut);
  }

  if (target && app_.store().selected_server() != target) {
    // The server list page's Select, which brings the window back home.
    if (app_.store().route() != app::Route::Servers && !co_await navigate("/servers"))
      co_return failure(FailureCode::Failed);
    const auto& servers = app_.store().servers();
    auto at = std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.key == *target; });
    if (at == servers.end()) co_return failure(FailureCode::Failed);
    json args{{"index", static_cast<std::size_t>(at - servers.begin())}, {"key", std::to_string(*target)}};
    if (!press("servers.select", args)) co_return failure(FailureCode::Failed);
    co_await settle();
  }
  if (app_.store().route() != app::Route::Home && !co_await navigate("/")) co_return failure(FailureCode::Failed);
  if (!press("connection.connect")) co_return failure(FailureCode::Failed);
  co_return co_await finish_procedure(deadline, FailureCode::ConnectFailed);
}

}  // namespace kestrune::control
