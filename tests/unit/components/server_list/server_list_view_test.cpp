/*
 * Tests the functions that turn a list of servers into probe groups, orderings, region groups,
 * locks and the JSON of the page. Results refer to servers by position in the input list, so
 * reordering a list in a test changes what is expected. The later tests fill a store, pair it with
 * a ServerListState and read what server_list_view builds from the two. No event loop runs and
 * nothing is probed.
 */
#include <gtest/gtest.h>

#include "app/store.hpp"
#include "components/server_list/probe_plan.hpp"
#include "components/server_list/server_list_view.hpp"
#include "i18n/translations.hpp"
#include "server_fixtures.hpp"

namespace {

using namespace kestrune;
using components::ProbeTarget;
using kestrune::testing::server;
using kestrune::testing::with_latency;
using Positions = std::vector<std::size_t>;

const auto en = i18n::translations(i18n::Language::En);
const auto ja = i18n::translations(i18n::Language::Ja);
constexpr auto timeout = app::latency_timeout;

TEST(ProbePlan, OneProbePerDistinctAddressAndPortWithAddresslessServersApart) {
  struct Case {
    const char* what;
    std::vector<app::ServerInfo> servers;
    std::map<ProbeTarget, Positions> groups;
    Positions no_address;
    std::size_t capacity;
  } cases[] = {
      {"one ip, no ping_port", {server("A"), server("B"), server("C")}, {{{"10.0.0.1", 40500}, {0, 1, 2}}}, {}, 1},
      {"one ip, two ports",
       {server("A", "10.0.0.1", 5000), server("B", "10.0.0.1", 6000), server("C", "10.0.0.1", 5000)},
       {{{"10.0.0.1", 5000}, {0, 2}}, {{"10.0.0.1", 6000}, {1}}},
       {},
       2},
      {"only address-less", {server("A", std::nullopt), server("B", std::nullopt)}, {}, {0, 1}, 1},
      {"an empty ip is an address",
       {server("A", ""), server("B", std::nullopt), server("C", "10.0.0.2")},
       {{{"", 40500}, {0}}, {{"10.0.0.2", 40500}, {2}}},
       {1},
       3},
      {"empty list", {}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    auto plan = components::plan_probes(c.servers);
    EXPECT_EQ(plan.groups, c.groups) << c.what;
    EXPECT_EQ(plan.no_address, c.no_address) << c.what;
    EXPECT_EQ(plan.channel_capacity(), c.capacity) << c.what;
  }
}

TEST(ProbePlan, GivenPositionsReplaceTheServersOwnIndex) {
  std::vector<app::ServerInfo> servers{server("A"), server("B", std::nullopt), server("C")};
  // Position i of the second argument labels server i: A becomes 7, B becomes 3 and C becomes 9.
  // This lets a part of a list be probed and still point into the whole list.
  auto plan = components::plan_probes(servers, Positions{7, 3, 9});
  EXPECT_EQ(plan.groups.at({"10.0.0.1", 40500}), (Positions{7, 9}));
  EXPECT_EQ(plan.no_address, Positions{3});
  EXPECT_EQ(components::positions_text(Positions{0, 3}), "[0, 3]");
}

// In 120, 80, 80 the first 80 wins, giving position 1. A list with nothing but time-outs, or an
// empty one, has no best server. Next to timeout - 1 the 5 wins, since that value still counts as
// timed out.
TEST(BestServer, FirstLowestMeasurementWinsAndTimeoutsAreNoMeasurement) {
  struct Case {
    std::vector<std::optional<std::uint64_t>> latencies;
    std::optional<std::size_t> best;
  } cases[] = {
      {{120, 80, 80}, 1},    {{timeout, timeout}, std::nullopt}, {{std::nullopt, timeout, 300}, 2},
      {{timeout - 1, 5}, 1},  // the top bit marks a time-out, whatever the rest
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<app::ServerInfo> servers;
    for (auto latency : c.latencies) servers.push_back(with_latency(server("S"), latency));
    // The label on failure is just the length of the list.
    EXPECT_EQ(components::best_server(servers), c.best) << servers.size();
  }
}

TEST(LatencyOrder, MeasuredAscendingThenTimedOutThenUntestedKeepingListOrder) {
  std::vector<app::ServerInfo> servers;
  for (std::optional<std::uint64_t> latency :
       std::vector<std::optional<std::uint64_t>>{std::nullopt, timeout, 90, 30, timeout, std::nullopt, 30}) {
    servers.push_back(with_latency(server("S"), latency));
  }
  // The two entries of 30 ms keep their order (3, 6), then 90 ms (2), the time-outs (1, 4) and the
  // untested ones (0, 5). The sort has to be stable for this.
  EXPECT_EQ(components::latency_order(servers), (Positions{3, 6, 2, 1, 4, 0, 5}));
}

// Inside a group the measured servers come first in ascending order, and the rest keep list order.
// Unlike latency_order, time-outs and untested servers are not told apart: Tokyo gives 20 ms (5),
// 150 ms (2), then 0, 1, 4.
TEST(RegionGroups, ByCityInByteOrderWithUnmeasuredServersMixedInListOrder) {
  std::vector<app::ServerInfo> servers{
      server("a", "1", std::nullopt, std::nullopt, "Tokyo", std::nullopt),
      server("b", "1", std::nullopt, std::nullopt, "Tokyo", timeout),
      server("c", "1", std::nullopt, std::nullopt, "Tokyo", 150),
      server("d", "1", std::nullopt, std::nullopt, std::nullopt, 40),
      server("e", "1", std::nullopt, std::nullopt, "Tokyo", std::nullopt),
      server("f", "1", std::nullopt, std::nullopt, "Tokyo", 20),
      server("g", "1", std::nullopt, std::nullopt, "Zürich", std::nullopt),
      server("h", "1", std::nullopt, std::nullopt, "Zagreb", std::nullopt),
      server("i", "1", std::nullopt, std::nullopt, "amsterdam", std::nullopt),
  };
  auto groups = components::region_groups(servers, en);
  // Byte order puts Zagreb before Zürich, because the ü starts with a byte above ASCII, and puts
  // the lower-case amsterdam after every capital letter.
  std::vector<components::ServerGroup> expected{
      {"Tokyo", {5, 2, 0, 1, 4}}, {"Unknown", {3}}, {"Zagreb", {7}}, {"Zürich", {6}}, {"amsterdam", {8}},
  };
  EXPECT_EQ(groups, expected);
  // The best of Tokyo is the 20 ms at position 5; the time-out does not count.
  EXPECT_EQ(components::group_best(servers, groups[0]), 20u);
  // The group of servers without a city is named in the current language and sorted by that name.
  auto japanese = components::region_groups(servers, ja);
  EXPECT_EQ(japanese.back().name, std::string(ja.servers_unknown()));
  EXPECT_EQ(japanese.back().members, Positions{3});
}

// A tier equal to the user's level is open: plan 3 opens tier 3 and plan 2 does not. A profile
// that is loading or has failed opens tier 1 and locks tier 2. A server without a tier is open to
// everyone.
TEST(Locking, TierAboveTheUserLevelLocksAndAnUnloadedProfileCountsAsFree) {
  using namespace app::profile_state;
  auto loaded = [](int plan) {
    api::models::ProfileResponseModel profile;
    // Plans and tiers are compared on the same scale of numbers, so the cases can give both as
    // plain integers.
    profile.vpn.plan = static_cast<api::models::Plan>(plan);
    return app::UserProfileState{Loaded{profile}};
  };
  struct Case {
    app::UserProfileState profile;
    std::optional<std::int64_t> tier;
    bool locked;
  } cases[] = {
      {loaded(1), 3, true},
      {loaded(2), 3, true},
      {loaded(3), 3, false},
      {loaded(4), 3, false},
      {Loading{}, 2, true},
      {Failed{"Network error"}, 2, true},
      {Loading{}, 1, false},
      {loaded(1), std::nullopt, false},
      {Loading{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto record = server("S", "1", std::nullopt, c.tier).record;
    EXPECT_EQ(components::is_locked(record, components::user_level(c.profile)), c.locked)
        << c.tier.value_or(0) << " " << c.profile.index();
  }
  // A server without a tier gets an empty icon.
  EXPECT_EQ(components::plan_icon(components::server_tier(server("S").record)), "");
  EXPECT_EQ(components::plan_icon(2), "⭐");
  EXPECT_EQ(components::plan_icon(3), "💎");
  EXPECT_EQ(components::plan_icon(4), "👑");
}

app::StoreInit english() {
  // The automatic choice is left at its default, which the first view test expects to be on.
  app::StoreInit init;
  init.language = i18n::Language::En;
  return init;
}

TEST(ServerListView, RowsShowLatencyLocksAndTheSelectionWinningOverTheLock) {
  app::Store store(english());
  // The servers are already in latency order (40, 150, timed out, untested), so row i matches
  // server i. No profile is loaded, which locks tiers 3 and 4.
  store.set_servers({server("Free", "1", std::nullopt, 1, "Tokyo", 40),
                     server("Plus", "2", std::nullopt, 3, "Tokyo", 150),
                     server("Ultimate", "3", std::nullopt, 4, "Osaka", timeout), server("New", "4")});
  // Ultimate has tier 4 and would be locked, but its button shows the selection instead.
  store.set_selected_server(vpn::server_key("Ultimate"));
  auto view = components::server_list_view(store, {}, en);
  const auto& rows = view["rows"];
  ASSERT_EQ(rows.size(), 4u);
  struct Row {
    const char* name;
    const char* ping_text;
    const char* ping_class;
    const char* button_class;
    const char* button_label;
    const char* item_class;
  } expected[] = {
      {"Free", "40ms", "ping-value good", "select-btn", "Select", "server-item"},
      {"Plus", "150ms", "ping-value medium", "select-btn locked", "🔒 Upgrade", "server-item"},
      {"Ultimate", "Timeout", "ping-value bad", "select-btn selected", "✓ Selected", "server-item selected"},
      {"New", "Testing...", "ping-value ", "select-btn", "Select", "server-item"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["name"], expected[i].name);
    EXPECT_EQ(rows[i]["ping"]["text"], expected[i].ping_text) << i;
    // An untested server has no rating, so its class ends in the space that would come before one.
    EXPECT_EQ(rows[i]["ping"]["class"], expected[i].ping_class) << i;
    EXPECT_EQ(rows[i]["button"]["class"], expected[i].button_class) << i;
    EXPECT_EQ(rows[i]["button"]["label"], expected[i].button_label) << i;
    EXPECT_EQ(rows[i]["class"], expected[i].item_class) << i;
  }
  EXPECT_EQ(rows[1]["tier_icon"], "💎");
  // The flag comes from the country code JP that server() gives each entry.
  EXPECT_EQ(rows[0]["flag"], "🇯🇵");
  EXPECT_EQ(view["auto_select"]["class"], "auto-select-btn active");
}

TEST(ServerListView, AGroupWithoutMeasurementsShowsTestingInItsHeaderAndFoldedGroupsHideTheirRows) {
  app::Store store(english());
  store.set_servers({server("A", "1", std::nullopt, std::nullopt, "Osaka", timeout),
                     server("B", "2", std::nullopt, std::nullopt, "Osaka", timeout),
                     server("C", "3", std::nullopt, std::nullopt, "Tokyo", 250)});
  components::ServerListState state;
  state.view = components::ListView::Region;
  // Folded groups are kept by name, not by position.
  state.collapsed = {"Tokyo"};
  auto view = components::server_list_view(store, state, en);
  const auto& groups = view["groups"];
  ASSERT_EQ(groups.size(), 2u);
  // Two time-outs give the group no best latency, so the header reads as untested while the rows
  // below still say Timeout.
  EXPECT_EQ(groups[0]["ping"]["text"], "Testing...");
  EXPECT_EQ(groups[0]["ping"]["class"], "region-ping ");
  EXPECT_EQ(groups[0]["servers"][0]["ping"]["text"], "Timeout");
  EXPECT_EQ(groups[0]["servers"][0]["flag"], nullptr);  // rows in a group carry no location
  EXPECT_EQ(groups[0]["count"], "(2)");
  EXPECT_EQ(groups[0]["arrow_class"], "region-arrow");
  EXPECT_EQ(groups[1]["arrow_class"], "region-arrow collapsed");
  // Folding hides the rows but not the group's latency; 250 ms is rated bad, where 150 ms was
  // medium.
  EXPECT_EQ(groups[1]["ping"]["class"], "region-ping bad");
  EXPECT_TRUE(groups[1]["servers"].empty());
}

TEST(ServerListView, TheUpgradeDialogNamesThePlanWithPlanZeroShownAsFree) {
  app::Store store(english());
  components::ServerListState state;
  state.upgrade_open = true;
  state.required_plan = 3;
  EXPECT_EQ(components::server_list_view(store, state, en)["upgrade"]["tier"], "💎 Plus");
  state.required_plan = 0;
  // The text is icon, space, plan name. Plan 0 has no icon, so the space is left at the front.
  EXPECT_EQ(components::server_list_view(store, state, en)["upgrade"]["tier"], " Free");
  state.upgrade_open = false;
  // The plan number alone shows nothing; a closed dialog is published as null.
  EXPECT_EQ(components::server_list_view(store, state, en)["upgrade"], nullptr);
}

}  // namespace
