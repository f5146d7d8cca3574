/*
 * Drives the server list page against a scripted list API, a scripted UDP client and in-memory
 * settings, then checks what it publishes, saves and opens. The fixture signs in and goes to the
 * Servers route; a test mounts the page, sends named commands through the registry and reads the
 * JSON view from the store. The event loop is run by hand on the test thread, either for a short
 * slice that leaves probes pending or until it is quiet. State changes reach the view at a store
 * flush, so the helpers that run the loop or send a command end with one.
 */
#include <gtest/gtest.h>

#include <future>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "components/server_list/server_list.hpp"
#include "i18n/translations.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "server_fixtures.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using json = nlohmann::json;
using api::models::ServerV2;

ServerV2 v2(std::string name, std::string ip, std::optional<api::models::Plan> tier, std::string city) {
  ServerV2 s;
  s.name = std::move(name);
  s.ip = std::move(ip);
  s.tier = tier;
  s.city = std::move(city);
  s.country_code = "JP";
  return s;
}

class ScriptedServerListApi final : public components::ServerListApi {
 public:
  // Starts as a failure, so a server list appears only where the fixture or a test has put one
  // here.
  std::expected<std::vector<ServerV2>, api::ApiError> answer = std::unexpected(api::ApiError::Network);
  int calls = 0;
  asio::awaitable<std::expected<std::vector<ServerV2>, api::ApiError>> get_server_list() override {
    // An asio awaitable starts suspended, so this counts a request when it is awaited, not when
    // the awaitable is created.
    ++calls;
    // Returns a copy of the member, so the same answer serves repeated requests until a test
    // replaces it.
    co_return answer;
  }
};

// The tests compare English text, so the language is fixed. Automatic choice starts off so that a
// test can see a command turn it on.
app::StoreInit english() {
  app::StoreInit init;
  init.language = i18n::Language::En;
  init.auto_select = false;
  return init;
}

class ServerListPage : public ::testing::Test {
 protected:
  ServerListPage() {
    services_.storage = settings_;
    store_.set_auth(app::LoggedIn{"alice", 1});
    router_.navigate(app::Route::Servers);
    using api::models::Plan;
    // The API order differs from the latency order: 90, 40, 150 here against 40, 90, 150 once
    // sorted. Tokyo 2 is both the fastest and the one that needs a paid plan, which separates
    // "fastest" from "fastest allowed".
    api_->answer = std::vector<ServerV2>{v2("Tokyo 1", "1.1.1.1", Plan::Free, "Tokyo"),
                                         v2("Tokyo 2", "2.2.2.2", Plan::Plus, "Tokyo"),
                                         v2("Osaka 1", "3.3.3.3", std::nullopt, "Osaka")};
    // The 30 ms delay is longer than the three 2 ms slices of turn(), so right after mount() the
    // latencies are still open.
    udp_->answer("1.1.1.1:40500", 90, 30ms);
    udp_->answer("2.2.2.2:40500", 40, 30ms);
    udp_->answer("3.3.3.3:40500", 150, 30ms);
  }
  ~ServerListPage() override {
    // The page goes first and the loop then runs dry while store, services and pool still exist,
    // because a latency pass can go on after its page is gone.
    page_.reset();
    settle();
  }
  void mount() {
    page_ = std::make_unique<components::ServerList>(
        context_, components::ServerListDeps{api_, udp_, &opener_, "https://w.example"});
    turn();
  }
  // Runs what is ready now, without waiting for delayed probes.
  void turn() {
    // An io_context that ran out of work stays stopped, and poll() or run_for() would return at
    // once without this restart.
    io_.restart();
    io_.poll();
    for (int i = 0; i < 3; ++i) {
      io_.restart();
      io_.run_for(2ms);
    }
    store_.flush();
  }
  void settle() {
    // Ends after ten slices in a row that ran no handler, about 50 ms of quiet while work is
    // pending. A gap between two scripted answers must stay below that; the longest used here is
    // 30 ms.
    for (int idle = 0; idle < 10;) {
      io_.restart();
      idle = io_.run_for(5ms) > 0 ? 0 : idle + 1;
    }
    // Handlers of the loop may have queued saves, so the pool is drained after the loop, and the
    // flush comes last to publish the result.
    drain_pool();
    store_.flush();
  }
  // Saves and the browser run on the pool; its one thread takes work in order.
  void drain_pool() {
    std::promise<void> drained;
    asio::post(pool_, [&] { drained.set_value(); });
    drained.get_future().wait();
  }
  // Flushes but does not run the loop: direct effects show in view() on return, while a refresh or
  // a save still needs turn() or settle().
  std::expected<void, app::CommandError> command(const std::string& name, json args = json::object()) {
    auto result = commands_.dispatch(name, args);
    store_.flush();
    return result;
  }
  // Refers to the store's published pages, so the tests call it again after a flush. A const JSON
  // lookup needs the key to exist, which is why a closed dialog has to be published as null and
  // not left out.
  const json& view() { return store_.pages()["server_list"]; }
  // A row's or group header's latency as the view draws it: the overlay's entry when the
  // overlay belongs to the published view, else the view's own.
  json shown_ping(const json& item, const std::string& kind) {
    const auto overlay = app::to_json(store_.latency_overlay());
    // Overlay rows are keyed by the index as text, such as "1" for Tokyo 2, and groups by their
    // name.
    const auto key =
        kind == "rows" ? std::to_string(item["index"].get<std::size_t>()) : item["name"].get<std::string>();
    // An overlay with another revision was made for a different view, so its entries are ignored.
    if (overlay["revision"] == view()["latency_revision"] && overlay[kind].contains(key)) return overlay[kind][key];
    return item["ping"];
  }
  std::vector<std::string> names(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["name"]);
    return out;
  }
  // The index is the position in the store, not in the sorted view: Tokyo 2 keeps index 1 although
  // it is drawn first. An unknown name gives JSON null.
  json select_args(const std::string& name) {
    const auto& servers = store_.servers();
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (servers[i].record.name == name) return {{"index", i}, {"key", std::to_string(servers[i].key)}};
    }
    return nullptr;
  }

  asio::io_context io_;
  // drain_pool() depends on there being one thread; with two, its marker could finish before an
  // earlier save.
  asio::thread_pool pool_{1};
  app::Store store_{english()};
  app::Router router_{store_};
  app::CommandRegistry commands_;
  app::AppState services_;
  // Built from the members above, so it must stay declared after them. page_ comes last and is
  // therefore destroyed before anything it uses.
  app::PageContext context_{store_, router_, commands_, io_.get_executor(), pool_.get_executor(), services_};
  std::shared_ptr<app::MemorySettings> settings_ = std::make_shared<app::MemorySettings>();
  std::shared_ptr<ScriptedServerListApi> api_ = std::make_shared<ScriptedServerListApi>();
  std::shared_ptr<kestrune::testing::TargetUdpClient> udp_ = std::make_shared<kestrune::testing::TargetUdpClient>();
  platform::RecordingUrlOpener opener_;
  kestrune::testing::LogCapture log_;
  std::unique_ptr<components::ServerList> page_;
};

TEST_F(ServerListPage, MountShowsTheListAtOnceAndFillsInLatenciesInOrder) {
  mount();
  EXPECT_TRUE(log_.has(spdlog::level::info, "[ServerList] Component mounted"));
  EXPECT_EQ(view()["loading"], false);
  EXPECT_EQ(names(view()["rows"]), (std::vector<std::string>{"Tokyo 1", "Tokyo 2", "Osaka 1"}));
  EXPECT_EQ(view()["rows"][0]["ping"]["text"], "Testing...");
  settle();
  // The order changes from the API's to 40, 90, 150 ms once the pass has ended.
  EXPECT_EQ(names(view()["rows"]), (std::vector<std::string>{"Tokyo 2", "Tokyo 1", "Osaka 1"}));
  EXPECT_EQ(view()["rows"][0]["ping"]["text"], "40ms");
}

TEST_F(ServerListPage, RefreshKeepsLoadingUntilThePassEnds) {
  mount();
  settle();
  ASSERT_TRUE(command("servers.refresh"));
  turn();
  EXPECT_EQ(view()["loading"], true);
  EXPECT_TRUE(view()["rows"].empty());
  // A refresh also drops the measured latency from the store; it does not just hide the rows.
  EXPECT_EQ(store_.servers()[0].latency_ms, std::nullopt);
  settle();
  EXPECT_EQ(view()["loading"], false);
  // Index 0 is still Tokyo 1 with 90 ms, not the fastest server: sorting applies to the view and
  // leaves the store's order alone.
  EXPECT_EQ(store_.servers()[0].latency_ms, 90u);
  EXPECT_EQ(api_->calls, 2);
}

TEST_F(ServerListPage, AnExpiredSignInSignsOutWithTheTextOfItsPath) {
  api_->answer = std::unexpected(api::ApiError::TokenExpired);
  mount();
  EXPECT_TRUE(log_.has(spdlog::level::info, "Token expired in ServerList, logging out..."));
  EXPECT_EQ(store_.auth(), app::AuthState{app::LoggedOut{}});
  // mount() builds the new page before the pointer lets go of the old one. Removing it here keeps
  // two pages from sharing the command registry.
  page_.reset();
  settle();

  store_.set_auth(app::LoggedIn{"alice", 1});
  router_.navigate(app::Route::Servers);
  // The second page has to load successfully, so that the refresh is the request that meets the
  // expired token and logs its own text.
  api_->answer = std::vector<ServerV2>{};
  mount();
  api_->answer = std::unexpected(api::ApiError::TokenExpired);
  ASSERT_TRUE(command("servers.refresh"));
  settle();
  EXPECT_TRUE(log_.has(spdlog::level::info, "Token expired in ServerList refresh, logging out..."));
  EXPECT_EQ(store_.auth(), app::AuthState{app::LoggedOut{}});
}

TEST_F(ServerListPage, AFailedLoadShowsItsTextAboveTheListItKeeps) {
  mount();
  settle();
  api_->answer = std::unexpected(api::ApiError::Network);
  ASSERT_TRUE(command("servers.refresh"));
  settle();
  EXPECT_EQ(view()["error"], "Network error");
  EXPECT_EQ(view()["loading"], false);
  // The rows vanish while a refresh runs, so this shows that a failed one brings the old servers
  // back, sorted and with latencies.
  EXPECT_EQ(view()["rows"].size(), 3u);
  EXPECT_EQ(view()["rows"][0]["ping"]["text"], "40ms");
}

TEST_F(ServerListPage, SelectStoresTheChoiceTurnsAutomaticChoiceOffAndGoesHome) {
  store_.set_auto_select(true);
  mount();
  settle();
  // Clears whatever automatic choice may have picked. Osaka 1 is the slowest server, so the key
  // checked below can come only from the command.
  store_.set_selected_server(std::nullopt);
  ASSERT_TRUE(command("servers.select", select_args("Osaka 1")));
  settle();
  EXPECT_EQ(store_.selected_server(), vpn::server_key("Osaka 1"));
  EXPECT_FALSE(store_.auto_select());
  EXPECT_EQ(settings_->saved().last_server_id, vpn::server_key("Osaka 1"));
  EXPECT_FALSE(settings_->saved().auto_select_server);
  EXPECT_EQ(store_.route(), app::Route::Home);
}

TEST_F(ServerListPage, ALockedServerOpensTheUpgradeDialogEvenWhenSelected) {
  mount();
  settle();
  // Set directly in the store, which skips the plan check of the command. No profile is loaded
  // yet, so the Plus server counts as locked.
  store_.set_selected_server(vpn::server_key("Tokyo 2"));
  store_.flush();
  EXPECT_EQ(view()["rows"][0]["button"]["label"], "✓ Selected");
  ASSERT_TRUE(command("servers.select", select_args("Tokyo 2")));
  EXPECT_EQ(store_.route(), app::Route::Servers);
  EXPECT_EQ(view()["upgrade"]["tier"], "💎 Plus");
  ASSERT_TRUE(command("servers.upgrade_now"));
  // The browser is opened on the pool, so the recorded address can be read only after the drain.
  settle();
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{"https://w.example/subscription"}));
  EXPECT_EQ(view()["upgrade"], nullptr);

  // With the plan loaded the same server is open.
  api::models::ProfileResponseModel profile;
  profile.vpn.plan = api::models::Plan::Plus;
  store_.set_profile(app::profile_state::Loaded{profile});
  store_.set_selected_server(std::nullopt);
  ASSERT_TRUE(command("servers.select", select_args("Tokyo 2")));
  EXPECT_EQ(store_.route(), app::Route::Home);
}

TEST_F(ServerListPage, AStaleOrMalformedSelectionIsRefused) {
  mount();
  settle();
  auto args = select_args("Tokyo 1");
  // Index 0 is Tokyo 1 but the key belongs to Osaka 1, as when the list has changed since the row
  // was drawn. Index and key must agree.
  args["key"] = std::to_string(vpn::server_key("Osaka 1"));
  EXPECT_FALSE(command("servers.select", args));
  EXPECT_FALSE(command("servers.select", {{"index", 99}, {"key", "1"}}));
  // A negative index must be refused and not turn into a large unsigned one.
  EXPECT_FALSE(command("servers.select", {{"index", -1}, {"key", "1"}}));
  EXPECT_FALSE(command("servers.set_view", {{"view", "Grid"}}));
  EXPECT_EQ(store_.route(), app::Route::Servers);
}

TEST_F(ServerListPage, AutoSelectWithoutMeasurementsOnlyTurnsTheFlagOn) {
  // Must come before mount(), which starts the probes.
  udp_->answers.clear();
  mount();
  settle();
  // An arbitrary key that matches no measurement; it must come through unchanged.
  store_.set_selected_server(5);
  ASSERT_TRUE(command("servers.auto_select"));
  settle();
  EXPECT_TRUE(store_.auto_select());
  EXPECT_TRUE(settings_->saved().auto_select_server);
  EXPECT_EQ(store_.selected_server(), 5);
  EXPECT_EQ(store_.route(), app::Route::Servers);
}

TEST_F(ServerListPage, AutoSelectPicksTheFastestEvenWhenLockedAndGoesHome) {
  mount();
  settle();
  ASSERT_TRUE(command("servers.auto_select"));
  settle();
  // Tokyo 2 wins with 40 ms although no plan is loaded, whereas servers.select would open the
  // upgrade dialog for it.
  EXPECT_EQ(store_.selected_server(), vpn::server_key("Tokyo 2"));
  EXPECT_EQ(settings_->saved().last_server_id, vpn::server_key("Tokyo 2"));
  EXPECT_EQ(store_.route(), app::Route::Home);
}

TEST_F(ServerListPage, RegionViewFoldsGroupsAndARegionRefreshRetestsOnlyThatGroup) {
  mount();
  settle();
  ASSERT_TRUE(command("servers.set_view", {{"view", "Region"}}));
  const auto& groups = view()["groups"];
  ASSERT_EQ(groups.size(), 2u);
  // Osaka stands first with 150 ms against Tokyo's 40, so groups are not ordered by latency, while
  // the servers inside a group are.
  EXPECT_EQ(groups[0]["name"], "Osaka");
  EXPECT_EQ(names(groups[1]["servers"]), (std::vector<std::string>{"Tokyo 2", "Tokyo 1"}));

  ASSERT_TRUE(command("servers.toggle_group", {{"name", "Tokyo"}}));
  // A folded group stays in the list with its header and an empty server array.
  EXPECT_TRUE(view()["groups"][1]["servers"].empty());
  ASSERT_TRUE(command("servers.toggle_group", {{"name", "Tokyo"}}));
  EXPECT_EQ(view()["groups"][1]["servers"].size(), 2u);

  ASSERT_TRUE(command("servers.refresh_group", {{"name", "Tokyo"}}));
  turn();
  EXPECT_EQ(shown_ping(view()["groups"][1], "groups")["text"], "Testing...");
  EXPECT_EQ(shown_ping(view()["groups"][1]["servers"][0], "rows")["text"], "Testing...");
  // Osaka keeps its figure because the refresh covers Tokyo alone.
  EXPECT_EQ(shown_ping(view()["groups"][0], "groups")["text"], "150ms");
  settle();
  // The header shows the lower of the group's 40 and 90 ms.
  EXPECT_EQ(view()["groups"][1]["ping"]["text"], "40ms");
  EXPECT_FALSE(command("servers.refresh_group", {{"name", "Nowhere"}}));
}

TEST_F(ServerListPage, DuringAPassOnlyChangedLatenciesTravelAndItsEndPublishesTheSortedView) {
  // Answers 30 ms apart fall into different turns, so two results do not share one patch.
  udp_->answer("1.1.1.1:40500", 90, 10ms);
  udp_->answer("2.2.2.2:40500", 40, 40ms);
  udp_->answer("3.3.3.3:40500", 150, 70ms);
  // The listener stays with the store, which outlives this body: it must not hold a local.
  auto published = std::make_shared<std::vector<json>>();
  store_.listen([published](const json& patch) { published->push_back(patch); });
  auto& patches = *published;
  mount();
  const auto built = view()["latency_revision"];
  patches.clear();
  // Stops at Tokyo 2's result, due after 40 ms, while Osaka's is due after 70. The pass is
  // therefore still open for the checks below; 40 turns is the upper limit.
  for (int i = 0; i < 40 && !store_.servers()[1].latency_ms; ++i) turn();
  // One patch per result, each with only the row that changed; the view itself waits.
  ASSERT_EQ(patches.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> arrived{{"0", "90ms"}, {"1", "40ms"}};
  for (std::size_t i = 0; i < arrived.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(patches[i].contains("pages"));
    const auto& overlay = patches[i]["shown_latencies"];
    EXPECT_EQ(overlay["revision"], built);
    // Compares the whole object: the second patch holds row "1" alone and does not repeat row "0".
    EXPECT_EQ(overlay["rows"], json({{arrived[i].first, {{"text", arrived[i].second}, {"class", "ping-value good"}}}}));
  }
  EXPECT_EQ(names(view()["rows"]), (std::vector<std::string>{"Tokyo 1", "Tokyo 2", "Osaka 1"}));
  EXPECT_EQ(shown_ping(view()["rows"][1], "rows")["text"], "40ms");

  settle();
  // The pass's end publishes what a fresh build gives, and the overlay starts again for it.
  EXPECT_EQ(view(), components::server_list_view(store_, page_->state(), i18n::translations(store_.language())));
  EXPECT_EQ(names(view()["rows"]), (std::vector<std::string>{"Tokyo 2", "Tokyo 1", "Osaka 1"}));
  EXPECT_TRUE(store_.latency_overlay().empty());
  // The new revision keeps entries made for the old row order from being applied to this view.
  EXPECT_NE(view()["latency_revision"], built);
  EXPECT_EQ(view()["latency_revision"], store_.latency_overlay().revision);

  // Outside a pass a latency change (the connected server's own probe) rebuilds and sorts.
  store_.set_server_latency(vpn::server_key("Osaka 1"), 5);
  store_.flush();
  EXPECT_EQ(names(view()["rows"]), (std::vector<std::string>{"Osaka 1", "Tokyo 2", "Tokyo 1"}));
}

TEST_F(ServerListPage, APassOutlivesThePageThatStartedIt) {
  mount();
  page_.reset();
  settle();
  // The page was destroyed before the 30 ms answers came, so the pass must write to the store
  // without going through the page.
  EXPECT_EQ(store_.servers()[1].latency_ms, 40u);
}

}  // namespace
