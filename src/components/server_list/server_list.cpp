/*
 * Loads the server list into the shared store, starts probe passes over it and turns page commands
 * into selections, view changes and refreshes. Page state changes go through update(), which
 * republishes the view at once; the list, the selection and the latencies live in the store and
 * outlast the page. A pass runs detached from the page, so its completion handler tests the shared
 * alive flag before touching the feed, as load() does after each wait.
 */
#include "components/server_list/server_list.hpp"

#include <charconv>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "components/server_display/server_display.hpp"
#include "components/server_list/probe_plan.hpp"
#include "i18n/translations.hpp"
#include "log/log.hpp"
#include "vpn/server_key.hpp"

namespace kestrune::components {
namespace {

using app::CommandError;
using json = nlohmann::json;
// Makes a cancelled wait return its error code. With plain use_awaitable, cancelling the timer in
// await_pass would throw there instead of simply resuming.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::unexpected<CommandError> invalid() { return std::unexpected(CommandError::InvalidArguments); }

// Reads the key as decimal text, the form the view publishes. The whole text must be the number:
// "42" gives 42, while "", "42x", " 42" and values beyond 64 signed bits give nothing.
std::optional<std::int64_t> parse_key(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::int64_t key = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), key);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return key;
}

}  // namespace

// The feed keeps a reference to state_, so state_ is declared before it. The first rebuild()
// publishes a view before the list request is started.
ServerList::ServerList(app::PageContext& context, ServerListDeps deps)
    : PageModel(context, "server_list"),
      deps_(std::move(deps)),
      feed_(store(), state_, [this](json view) { publish(std::move(view)); }) {
  spdlog::info("[ServerList] Component mounted");
  add_commands();
  feed_.rebuild();
  spawn([this, alive = alive_] { return load(alive, Load::Mount); });
}

// Passes still running hold copies of this flag; clearing it keeps their completion handlers away
// from the destroyed feed.
ServerList::~ServerList() { *alive_ = false; }

void ServerList::update(const std::function<void(ServerListState&)>& change) {
  change(state_);
  feed_.rebuild();
}

ProbeServices ServerList::probe_services() {
  return ProbeServices{&store(), deps_.udp, context().services.storage, context().pool};
}

// The pass is counted in the feed before it starts, so that its first results can already be drawn
// as overlays. `ended` is optional and runs on success, on failure and with the page gone.
void ServerList::start_pass(std::function<asio::awaitable<void>()> pass, std::function<void()> ended) {
  // Not a page task: the pass fills the shared list for whichever page shows it.
  feed_.pass_started();
  asio::co_spawn(context().app, std::move(pass),
                 [this, alive = alive_, ended = std::move(ended)](std::exception_ptr error) {
                   if (*alive) feed_.pass_ended();
                   if (ended) ended();
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     spdlog::error("[ServerList] probe pass failed: {}", e.what());
                   }
                 });
}

// Uses a timer that never expires as an event. The handler shares it because the pass may outlast
// this coroutine. cancel() wakes only a wait already under way, so the handler must not run before
// async_wait.
asio::awaitable<void> ServerList::await_pass(Alive alive) {
  auto ended = std::make_shared<asio::steady_timer>(context().app, asio::steady_timer::time_point::max());
  auto services = probe_services();
  start_pass([services] { return probe_all_servers(services); }, [ended] { ended->cancel(); });
  // Ends with the pass (the timer is cancelled) or with the page (the wait is cancelled).
  auto waited = co_await ended->async_wait(use_tuple);
  (void)waited;
  (void)alive;
}

// Shows loading, requests the list, replaces the stored one and measures it. `alive` is taken by
// value, so the coroutine frame owns a copy it can test after the page is destroyed.
asio::awaitable<void> ServerList::load(Alive alive, Load kind) {
  update([](ServerListState& s) {
    s.loading = true;
    s.error.reset();
  });
  auto result = co_await deps_.api->get_server_list();
  // The page may have gone during the request, so no member may be touched before this test.
  if (!*alive) co_return;
  if (!result) {
    if (result.error() == api::ApiError::TokenExpired) {
      if (kind == Load::Mount) {
        spdlog::info("Token expired in ServerList, logging out...");
      } else {
        spdlog::info("Token expired in ServerList refresh, logging out...");
      }
      // The router takes a signed-out user to the login page, which ends this page.
      store().set_auth(app::LoggedOut{});
      co_return;
    }
    // The list on screen stays as it was; only the message is added.
    update([&](ServerListState& s) {
      s.error = std::string(api::to_string(result.error()));
      s.loading = false;
    });
    co_return;
  }
  std::vector<app::ServerInfo> servers;
  servers.reserve(result->size());
  for (const auto& server : *result) servers.push_back(server_info(server));
  store().set_servers(std::move(servers));
  // On a visit the rows appear at once and fill in as answers come. A refresh keeps `loading` set
  // until its pass has ended, which leaves the rows out of the view and makes further refreshes
  // return early.
  if (kind == Load::Mount) {
    update([](ServerListState& s) { s.loading = false; });
    auto services = probe_services();
    start_pass([services] { return probe_all_servers(services); });
    co_return;
  }
  co_await await_pass(alive);
  // await_pass returns the same way for an ended pass and for a page that is gone, so the flag
  // decides.
  if (!*alive) co_return;
  update([](ServerListState& s) { s.loading = false; });
}

void ServerList::refresh() {
  if (state_.loading) return;  // the button is disabled meanwhile
  spawn([this, alive = alive_] { return load(alive, Load::Refresh); });
}

void ServerList::save_later() {
  // Posted rather than a page task, so a navigation right after cannot drop it. A failed
  // save is reported by the store itself; the choice stands either way.
  if (auto settings = context().services.storage) asio::post(context().pool, [settings] { (void)settings->save(); });
}

// A locked server still counts as a valid request: the result is true, but only the upgrade dialog
// opens and the selection stays as it was.
bool ServerList::select(std::size_t index, std::int64_t key) {
  const auto& servers = store().servers();
  if (index >= servers.size() || servers[index].key != key) return false;
  const auto& record = servers[index].record;
  if (is_locked(record, user_level(store().profile()))) {
    update([tier = server_tier(record)](ServerListState& s) {
      s.required_plan = tier;
      s.upgrade_open = true;
    });
    return true;
  }
  const auto chosen = vpn::server_key(record.name);
  store().set_selected_server(chosen);
  // Must go off with a manual choice: the next full pass would otherwise select the fastest server
  // over it.
  store().set_auto_select(false);
  if (auto settings = context().services.storage) {
    settings->set_auto_select_server(false);
    settings->set_last_server_id(chosen);
  }
  save_later();
  context().router.navigate(app::Route::Home);
  return true;
}

// The flag is saved before a server is looked for, so the early return below still leaves it
// stored. A choice made here is saved separately.
void ServerList::auto_select() {
  store().set_auto_select(true);
  auto settings = context().services.storage;
  if (settings) settings->set_auto_select_server(true);
  save_later();
  const auto& servers = store().servers();
  auto best = best_server(servers);
  // Without a measurement the flag stays on and the next whole pass chooses.
  if (!best) return;
  const auto chosen = vpn::server_key(servers[*best].record.name);
  store().set_selected_server(chosen);
  if (settings) settings->set_last_server_id(chosen);
  save_later();
  context().router.navigate(app::Route::Home);
}

void ServerList::set_view(ListView view) {
  update([view](ServerListState& s) { s.view = view; });
}

void ServerList::toggle_group(const std::string& name) {
  update([&](ServerListState& s) {
    if (!s.collapsed.erase(name)) s.collapsed.insert(name);
  });
}

// Groups are rebuilt in the current language because servers without a city go under a translated
// word, which `name` has to match.
bool ServerList::refresh_group(const std::string& name) {
  const auto servers = store().servers();
  const auto groups = region_groups(servers, i18n::translations(store().language()));
  auto group = std::find_if(groups.begin(), groups.end(), [&](const ServerGroup& g) { return g.name == name; });
  if (group == groups.end()) return false;
  std::vector<app::ServerInfo> members;
  std::vector<std::size_t> positions;
  // Fills two parallel lists: the answer for members[i] is written at positions[i]. If entries 2
  // and 5 bear the same name, both contribute position 2.
  for (auto member : group->members) {
    const auto member_name = servers[member].record.name;
    // Servers sharing a name share the first entry of that name.
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (servers[i].record.name != member_name) continue;
      members.push_back(servers[member]);
      positions.push_back(i);
      break;
    }
  }
  auto services = probe_services();
  start_pass([services, members = std::move(members), positions = std::move(positions)] {
    return probe_servers_at(services, members, positions);
  });
  return true;
}

void ServerList::close_upgrade() {
  update([](ServerListState& s) { s.upgrade_open = false; });
}

// The task on the pool captures the opener and the address but not the page, so the page may go
// first; the opener must outlive the task. The dialog closes even without an opener.
void ServerList::upgrade_now() {
  if (deps_.opener) {
    // No token goes into this address: it is the public subscription page.
    auto* opener = deps_.opener;
    asio::post(context().pool, [opener, url = deps_.web_base_url + "/subscription"] { (void)opener->open(url); });
  }
  close_upgrade();
}

void ServerList::add_commands() {
  auto no_args = [this](void (ServerList::*action)()) {
    return [this, action](const json& args) -> std::expected<void, CommandError> {
      if (!app::has_exactly(args, {})) return invalid();
      (this->*action)();
      return {};
    };
  };
  add_command("servers.refresh", no_args(&ServerList::refresh));
  add_command("servers.auto_select", no_args(&ServerList::auto_select));
  add_command("servers.close_upgrade", no_args(&ServerList::close_upgrade));
  add_command("servers.upgrade_now", no_args(&ServerList::upgrade_now));
  add_command("servers.select", [this](const json& args) -> std::expected<void, CommandError> {
    // The shape is tested first because operator[] on a const json requires the key to exist. An
    // index such as -1 or 1.5 is refused here, before the conversion to an unsigned size.
    if (!app::has_exactly(args, {"index", "key"}) || !args["index"].is_number_unsigned()) return invalid();
    auto key = parse_key(args["key"]);
    if (!key || !select(args["index"].get<std::size_t>(), *key)) return invalid();
    return {};
  });
  add_command("servers.set_view", [this](const json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {"view"})) return invalid();
    if (args["view"] == "Latency") {
      set_view(ListView::Latency);
    } else if (args["view"] == "Region") {
      set_view(ListView::Region);
    } else {
      return invalid();
    }
    return {};
  });
  auto group_command = [this](bool refresh) {
    return [this, refresh](const json& args) -> std::expected<void, CommandError> {
      if (!app::has_exactly(args, {"name"}) || !args["name"].is_string()) return invalid();
      const auto& name = args["name"].get_ref<const std::string&>();
      // An unknown group name is an error for a refresh, while toggling accepts any string.
      if (refresh) return refresh_group(name) ? std::expected<void, CommandError>{} : invalid();
      toggle_group(name);
      return {};
    };
  };
  add_command("servers.toggle_group", group_command(false));
  add_command("servers.refresh_group", group_command(true));
}

app::PageFactory server_list_page(std::function<ServerListDeps(app::PageContext&)> deps) {
  return [deps = std::move(deps)](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    return std::make_unique<ServerList>(context, deps(context));
  };
}

}  // namespace kestrune::components
