/*
 * Executes decoded requests against the running app and builds their replies. Status and
 * known-list requests read the store at once, while connect, disconnect and a list load visit a
 * page, dispatch its commands and poll until the effect shows. One deadline, set on entry, bounds
 * the waits of a request, and helpers hand failures back as values, so a step that fails ends the
 * request with its own code. The steps keep an order: let a running procedure finish, be on the
 * right page, press, let the turn end, then read the result.
 */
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

// An alternative not tested here reads as Disconnected.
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
  // The whole text has to be a number: "12" is tried as an id, "12a" is not. A number too large
  // for 64 bits sets an error and falls through to the names.
  if (ec == std::errc() && end == wanted.data() + wanted.size()) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (servers[i].record.id == id) return i;
    }
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (!servers[i].record.name || !same_name(*servers[i].record.name, wanted)) continue;
    // Two entries that differ only in case make the typed name ambiguous: "tokyo" picks neither
    // "Tokyo" nor "TOKYO", and the caller can offer both as candidates.
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

// A probe that timed out also has a value, so it counts as done; waiting for real measurements
// would hang on an unreachable server. An empty list counts as measured.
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
  // The loaded profile's name wins over the one kept from the login, and an empty login name is
  // left out.
  if (const auto* loaded = std::get_if<app::profile_state::Loaded>(&store.profile())) {
    s.user = loaded->profile.username;
  } else if (const auto* in = std::get_if<app::LoggedIn>(&store.auth()); in && !in->username.empty()) {
    s.user = in->username;
  }
  // A profile alone does not prove a session, so its name is not reported while signed out.
  if (!s.signed_in) s.user.reset();
  s.state = tunnel_state(store.vpn());
  if (const auto* c = std::get_if<app::vpn_state::Connected>(&store.vpn())) s.server = c->server;
  if (const auto* e = std::get_if<app::vpn_state::Error>(&store.vpn())) s.error = e->message;
  if (const auto* selected = components::selected_server(store)) s.selected = display_name(selected->record);
  // Any mode other than Global is reported as Smart.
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
    // Latency has three outcomes: no value yet gives neither a figure nor a timeout, a measurement
    // gives the figure, and a value that is not a measurement sets only `timed_out`.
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
  return Failure{code, std::move(message), {}, std::nullopt};
}

void ControlService::quit() {
  spdlog::info("[Control] Quit requested");
  if (hooks_.quit) hooks_.quit();
}

// Polls `done` on the executor without blocking it. The condition is tested before the deadline,
// so one that already holds returns true even when time is up. The last sleep is cut to fit: with
// 30 ms left it waits 30 rather than 50, then tests once more.
asio::awaitable<bool> ControlService::wait_until(std::function<bool()> done, Deadline deadline) {
  // A copy of the flag, readable after the service is gone; `done` is then not called, because it
  // usually reads the service.
  auto alive = alive_;
  asio::steady_timer timer(executor_);
  bool reached = false;
  for (;;) {
    if (!*alive) break;
    reached = done();
    if (reached) break;
    auto now = Clock::now();
    if (now >= deadline) break;
    timer.expires_at(std::min(deadline, now + poll_interval));
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  co_return reached;
}

asio::awaitable<void> ControlService::settle() {
  // The store's flush was posted by the write that needs it, so it runs before this.
  co_await asio::post(executor_, asio::use_awaitable);
}

bool ControlService::press(std::string_view command, const json& args) {
  return app_.commands().dispatch(command, args).has_value();
}

// Returns only after the turn has ended, so a caller that gets true can press the new page's
// buttons next.
asio::awaitable<bool> ControlService::navigate(std::string path) {
  bool pressed = press("router.navigate", json{{"path", path}});
  if (!pressed) co_return false;
  co_await settle();
  co_return *alive_;
}

// True at once when no procedure runs. False means either no connection service or a timeout, so
// callers that report the two differently test for the service first.
asio::awaitable<bool> ControlService::idle(Deadline deadline) {
  if (!app_.services().connection) co_return false;
  bool done = co_await wait_until([this] { return !app_.services().connection->busy(); }, deadline);
  co_return done;
}

// The result is inverted compared with the bool helpers: an empty optional means the list is
// there.
asio::awaitable<std::optional<Failure>> ControlService::load_list(Deadline deadline) {
  bool moved = co_await navigate("/servers");
  if (!moved) co_return failure(FailureCode::Failed);
  auto loaded = [this] {
    const auto& pages = app_.store().pages();
    // Until the page has published a `loading` field it counts as still loading, so the wait does
    // not end before the load has begun.
    auto page = pages.find("server_list");
    return page != pages.end() && page->contains("loading") && (*page)["loading"] == false;
  };
  bool done = co_await wait_until(loaded, deadline);
  if (!done) co_return failure(FailureCode::TimedOut);
  // The session may have ended during the wait, and that explains an empty list better than a page
  // error does.
  if (!signed_in()) co_return failure(FailureCode::NotSignedIn);
  if (!app_.store().servers().empty()) co_return std::nullopt;
  const auto& page = app_.store().pages()["server_list"];
  std::string error = page.contains("error") && page["error"].is_string() ? page["error"].get<std::string>() : "";
  co_return failure(FailureCode::ListUnavailable, std::move(error));
}

asio::awaitable<Reply> ControlService::handle(Request request) {
  // The steps share this one limit: if a running procedure takes 100 of the 120 seconds, 20 remain
  // for the rest.
  auto deadline = Clock::now() + patience;
  Reply reply = failure(FailureCode::BadRequest);
  switch (request.verb) {
    case Verb::Status:
      reply = status();
      break;
    case Verb::Show:
      reply = hooks_.show ? hooks_.show() : Shown{};
      break;
    case Verb::Quit:
      // Only the reply is made here; the server calls quit() after sending it.
      reply = Ended{};
      break;
    case Verb::Servers:
      // Answers with what the store holds, even an empty list, and leaves the window's page alone.
      if (request.known_only) {
        reply = server_list();
      } else {
        reply = co_await servers(deadline);
      }
      break;
    case Verb::Connect:
      reply = co_await connect(request.server, deadline);
      break;
    case Verb::Disconnect:
      reply = co_await disconnect(deadline);
      break;
  }
  co_return reply;
}

// The coroutines below keep to plain statements around each co_await (no declarations in
// conditions, no owning locals beside them): the compiler mishandles the other forms.

asio::awaitable<Reply> ControlService::servers(Deadline deadline) {
  if (!signed_in()) co_return failure(FailureCode::NotSignedIn);
  // A list that is already there is returned as it stands, without a reload or new probes.
  if (!app_.store().servers().empty()) co_return server_list();
  // The list comes with a visit to its page; the window returns to where it was.
  auto previous = app_.store().route();
  std::optional<Failure> failed = co_await load_list(deadline);
  if (failed) co_return *failed;
  // The result is ignored on purpose: after 6 seconds, or sooner at the deadline, the list goes
  // out with the figures it has.
  co_await wait_until([this] { return all_measured(app_.store().servers()); },
                      std::min(deadline, Clock::now() + latency_pass_wait));
  if (!*alive_) co_return failure(FailureCode::Failed);
  // Goes back only if the window is still on the server page, so a user who moved on meanwhile is
  // not pulled away.
  if (app_.store().route() == app::Route::Servers && previous != app::Route::Servers) app_.router().navigate(previous);
  co_return server_list();
}

// Waits for the pressed procedure and turns its outcome into a reply. `code` is used only when the
// tunnel ends in Error, which lets connect report ConnectFailed and disconnect Failed.
asio::awaitable<Reply> ControlService::finish_procedure(Deadline deadline, FailureCode code) {
  bool finished = co_await idle(deadline);
  if (!finished) co_return failure(FailureCode::TimedOut);
  const auto* connection = app_.services().connection.get();
  // The notice is read before the tunnel state, because a procedure can stop with a notice while
  // the tunnel is merely disconnected, which would otherwise pass for success.
  if (connection->panel().notice) {
    const auto& notice = *connection->panel().notice;
    auto text = connection::failure_text(notice, i18n::translations(app_.store().language()));
    co_return failure(connection::is_notice(notice.cause) ? FailureCode::NoServer : FailureCode::Failed, text);
  }
  auto now = status();
  if (now.state == TunnelState::Error) co_return failure(code, now.error.value_or(""));
  co_return now;
}

asio::awaitable<Reply> ControlService::disconnect(Deadline deadline) {
  spdlog::info("[Control] Disconnect requested");
  if (!app_.services().connection) co_return failure(FailureCode::Failed);
  bool ready = co_await idle(deadline);
  if (!ready) co_return failure(FailureCode::TimedOut);
  auto state = tunnel_state(app_.store().vpn());
  // With no tunnel up there is nothing to press, so a repeated disconnect succeeds with the
  // current status.
  if (state == TunnelState::Disconnected || state == TunnelState::Error) co_return status();
  if (!signed_in()) co_return failure(FailureCode::NotSignedIn);
  bool home = app_.store().route() == app::Route::Home;
  if (!home) home = co_await navigate("/");
  if (!home || !press("connection.disconnect")) co_return failure(FailureCode::Failed);
  Reply reply = co_await finish_procedure(deadline, FailureCode::Failed);
  co_return reply;
}

// `target` is written only on success; a failure carries close names for an unknown server or the
// needed plan for a locked one.
std::optional<Failure> ControlService::choose(const std::string& wanted, std::optional<std::int64_t>& target) const {
  const auto& servers = app_.store().servers();
  auto index = find_server(servers, wanted);
  if (!index) {
    std::vector<std::string> names;
    for (const auto& s : servers) names.push_back(display_name(s.record));
    auto unknown = failure(FailureCode::UnknownServer, wanted);
    unknown.candidates = close_names(wanted, names);
    return unknown;
  }
  const auto& record = servers[*index].record;
  if (components::is_locked(record, components::user_level(app_.store().profile()))) {
    auto locked = failure(FailureCode::ServerLocked, display_name(record));
    locked.plan = components::server_tier(record);
    return locked;
  }
  // The key is handed on rather than the index, since a reload of the list can move the entry.
  target = servers[*index].key;
  return std::nullopt;
}

// Runs in stages: wait for a running procedure, go home and let the profile load, settle on a
// server, drop a tunnel to a different one, select, then press Connect. A failure in a stage
// returns before the later ones, so an unknown or locked name leaves a running tunnel untouched.
asio::awaitable<Reply> ControlService::connect(std::optional<std::string> wanted, Deadline deadline) {
  spdlog::info("[Control] Connect requested");
  if (!app_.services().connection) co_return failure(FailureCode::Failed);
  if (!signed_in()) co_return failure(FailureCode::NotSignedIn);
  // A procedure the window started runs to its end first.
  bool ready = co_await idle(deadline);
  if (!ready) co_return failure(FailureCode::TimedOut);

  bool moved = app_.store().route() == app::Route::Home;
  if (!moved) moved = co_await navigate("/");
  if (!moved) co_return failure(FailureCode::Failed);
  // The plan decides which servers are locked; the home page reads it.
  co_await wait_until([this] { return !std::holds_alternative<app::profile_state::Loading>(app_.store().profile()); },
                      std::min(deadline, Clock::now() + std::chrono::seconds(10)));
  if (!*alive_) co_return failure(FailureCode::Failed);

  std::optional<std::int64_t> target;
  std::optional<Failure> failed;
  if (wanted) {
    failed = choose(*wanted, target);
    // Only an unknown name is worth a reload. A locked server is final, and so is the outcome of
    // the second lookup.
    if (failed && failed->code == FailureCode::UnknownServer) {
      // Not in the list the window has: the list is read afresh, as a visit to its page does.
      failed = co_await load_list(deadline);
      if (!failed) failed = choose(*wanted, target);
    }
  } else if (!components::selected_server(app_.store())) {
    // No list yet: its page loads it, and with automatic choice its first pass picks the fastest.
    if (app_.store().servers().empty()) {
      failed = co_await load_list(deadline);
      // Without automatic choice nothing will select a server, so waiting would only delay the
      // NoServer answer.
      if (!failed && app_.store().auto_select()) {
        co_await wait_until([this] { return components::selected_server(app_.store()) != nullptr; },
                            std::min(deadline, Clock::now() + latency_pass_wait));
      }
    }
    if (!failed && *alive_ && !components::selected_server(app_.store())) failed = failure(FailureCode::NoServer);
  }
  if (failed) co_return *failed;
  if (!*alive_) co_return failure(FailureCode::Failed);

  // Already there: nothing to press.
  auto state = tunnel_state(app_.store().vpn());
  // With no name given, whichever server is connected counts as the target, so a plain connect
  // returns the status.
  bool on_target = !target || app_.store().selected_server() == target;
  if (state == TunnelState::Connected && on_target) co_return status();
  // Changing servers takes a full disconnect first: connected to key 7 with 9 wanted, this drops
  // 7, then 9 is selected and connected below.
  if (state == TunnelState::Connected) {
    bool home = app_.store().route() == app::Route::Home;
    if (!home) home = co_await navigate("/");
    if (!home || !press("connection.disconnect")) co_return failure(FailureCode::Failed);
    ready = co_await idle(deadline);
    if (!ready) co_return failure(FailureCode::TimedOut);
  }

  if (target && app_.store().selected_server() != target) {
    // The server list page's Select, which brings the window back home.
    bool listed = app_.store().route() == app::Route::Servers;
    if (!listed) listed = co_await navigate("/servers");
    if (!listed || !select(*target)) co_return failure(FailureCode::Failed);
    // Select changes the store and the route, so the turn has to end before the route is read
    // again.
    co_await settle();
  }
  bool home = app_.store().route() == app::Route::Home;
  if (!home) home = co_await navigate("/");
  if (!home || !press("connection.connect")) co_return failure(FailureCode::Failed);
  Reply reply = co_await finish_procedure(deadline, FailureCode::ConnectFailed);
  co_return reply;
}

// The index is looked up afresh because the list may have changed since the key was chosen; a key
// no longer listed gives false, and nothing is pressed.
bool ControlService::select(std::int64_t key) {
  const auto& servers = app_.store().servers();
  auto at = std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.key == key; });
  if (at == servers.end()) return false;
  return press("servers.select",
               json{{"index", static_cast<std::size_t>(at - servers.begin())}, {"key", std::to_string(key)}});
}

}  // namespace kestrune::control
