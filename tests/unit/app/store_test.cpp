/*
 * Drives the store the way the application does and compares the JSON that a view would receive.
 * Tests write slices through the setters, end one turn of the event loop and look at the patches a
 * listener collected, or read whole_state() directly. The fixture shares one io_context, one store
 * and one patch list, so an index into patches depends on how many earlier turns changed
 * something. The router tests extend that fixture, because the route is itself a slice and a
 * redirect shows up in the same patches. Route matching, texts and the theme class are plain
 * functions, checked without a fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "app/route.hpp"
#include "app/router.hpp"
#include "app/store.hpp"
#include "app/texts.hpp"
#include "app/theme.hpp"
#include "i18n/keys.hpp"

namespace {

using namespace kestrune::app;
using kestrune::api::models::Plan;
using kestrune::storage::Theme;
using nlohmann::json;

// A store on an io_context, recording each published patch.
struct StoreFixture : ::testing::Test {
  asio::io_context io;
  // Members are built in declaration order, so io has to stand above the store that takes its
  // executor.
  Store store{StoreInit{}, io.get_executor()};
  std::vector<json> patches;
  void SetUp() override {
    store.listen([this](const json& patch) { patches.push_back(patch); });
  }
  // Ends one turn: poll() runs the handlers that are ready, without waiting. Running out of work
  // leaves the io_context stopped, and without restart() the next call would run nothing.
  void end_turn() {
    io.poll();
    io.restart();
  }
};

// The json type keeps its object keys sorted, so the expected lists are alphabetical whatever
// order the slices were written or declared in.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(StoreInitialState, ComesFromTheStoredSettingsAndHasEverySlice) {
  StoreInit init;
  init.theme = Theme::Light;
  init.language = kestrune::storage::Language::Ja;
  init.has_access_token = true;
  // A double is exact for whole numbers only up to 2^53 = 9007199254740992. Read as a number, this
  // value would round to -9007199254740992 and name another server.
  init.selected_server = -9007199254740993;  // beyond 2^53: must travel as text
  init.auto_select = false;
  init.connection_mode = kestrune::storage::ConnectionMode::Global;
  init.proxy_mode = {.tun_enabled = false, .mixed_enabled = true, .mixed_port = 7890};
  Store store(init);

  auto state = store.whole_state();
  // Comparing the whole key list catches a missing slice as well as an unexpected one. A new slice
  // has to be added here at its alphabetical place.
  EXPECT_EQ(keys_of(state), (std::vector<std::string>{
                                "auth", "auto_select", "connection_mode", "language", "pages", "pending_update",
                                "profile", "proxy_mode", "route", "selected_server", "server_latencies", "servers",
                                "shown_latencies", "texts", "theme", "traffic", "update", "vpn", "window"}));
  EXPECT_EQ(state["theme"], "Light");
  EXPECT_EQ(state["language"], "Ja");
  // The stored settings give only the presence of a token, so the session counts as signed in with
  // an empty name and id 0 until more is known.
  EXPECT_EQ(state["auth"], json({{"state", "LoggedIn"}, {"username", ""}, {"user_id", "0"}}));
  EXPECT_EQ(state["selected_server"], "-9007199254740993");
  EXPECT_EQ(state["auto_select"], false);
  EXPECT_EQ(state["connection_mode"], "Global");
  EXPECT_EQ(state["proxy_mode"], json({{"tun_enabled", false}, {"mixed_enabled", true}, {"mixed_port", 7890}}));
  EXPECT_EQ(state["vpn"], json({{"state", "Disconnected"}}));
  // The byte counters travel as text like the 64-bit ids, while the connection count stays a plain
  // number.
  EXPECT_EQ(state["traffic"],
            json({{"upload_total", "0"}, {"download_total", "0"}, {"memory", "0"}, {"connections", 0}}));
  EXPECT_EQ(state["profile"], json({{"state", "Loading"}}));
  EXPECT_EQ(state["update"], json({{"state", "Idle"}}));
  EXPECT_EQ(state["pending_update"], nullptr);
  EXPECT_EQ(state["window"], json({{"visible", true}}));
  EXPECT_EQ(state["route"], "/");

  EXPECT_EQ(Store(StoreInit{}).whole_state()["auth"], json({{"state", "LoggedOut"}}));
}

// The names the view's schema gives the slices, in its order.
std::vector<std::string> schema_slice_names() {
  // If the file can't be opened, the text stays empty, the marker below isn't found and the empty
  // result makes the comparison fail instead of passing unnoticed.
  std::ifstream file(std::string(KESTRUNE_TEST_SOURCE_DIR) + "/ui/src/schema.ts");
  std::stringstream text;
  text << file.rdbuf();
  const auto source = text.str();
  const auto start = source.find("export const SLICE_NAMES = [");
  if (start == std::string::npos) return {};
  // The list ends at the first closing bracket after the marker, so an entry or comment containing
  // one would cut it short.
  const auto end = source.find(']', start);
  const auto list = source.substr(start, end - start);
  std::vector<std::string> names;
  // Matches double-quoted names of lower-case letters and underscores, and group 1 drops the
  // quotes. A name with a digit or in single quotes would be skipped.
  const std::regex quoted("\"([a-z_]+)\"");
  // The iterator refers to both list and quoted while it runs, so they must be named objects that
  // outlive the loop.
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

TEST(SliceTable, NamesTheSameSlicesInTheSameOrderAsTheViewSchema) {
  std::vector<std::string> table;
  // Walks the enumerators by number, which relies on them running from 0 to slice_count - 1
  // without gaps.
  for (std::size_t i = 0; i < slice_count; ++i) table.emplace_back(slice_key(static_cast<Slice>(i)));
  EXPECT_EQ(table, schema_slice_names());
  // Two slices with the same key would collapse into one object member, so the size check also
  // catches a duplicate name.
  EXPECT_EQ(Store(StoreInit{}).whole_state().size(), slice_count);
}

TEST_F(StoreFixture, OneTurnPublishesOnePatchWithOnlyTheChangedSlicesAtTheirLastValue) {
  store.set_theme(Theme::Light);
  store.set_traffic({.upload_total = 1, .download_total = 2, .memory = 3, .connections = 4});
  // Replaces the write above within the same turn, so the patch shows this total and never the 1.
  // The value is far beyond 2^53, and its text must keep all 19 digits.
  store.set_traffic({.upload_total = 9'000'000'000'000'000'000, .download_total = 2, .memory = 3, .connections = 4});
  EXPECT_TRUE(patches.empty()) << "nothing is published before the turn ends";
  end_turn();

  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(keys_of(patches[0]), (std::vector<std::string>{"theme", "traffic"}));
  EXPECT_EQ(patches[0]["traffic"]["upload_total"], "9000000000000000000");
}

TEST_F(StoreFixture, WritingTheValueItAlreadyHasPublishesNothing) {
  // These are the values a default StoreInit starts with. Setters compare with the current value,
  // and a turn without a change sends no patch at all, not even an empty one.
  store.set_theme(Theme::Dark);
  store.set_vpn(vpn_state::Disconnected{});
  store.set_servers({});
  end_turn();
  EXPECT_TRUE(patches.empty());
}

TEST_F(StoreFixture, WatchersRunBeforePublishingAndTheirWritesJoinTheSamePatch) {
  SliceSet on;
  on.set(static_cast<std::size_t>(Slice::Vpn));
  // The watcher gets no argument and reads the current state from the store. It watches Vpn and
  // writes Traffic, so it doesn't set itself off again.
  store.watch(on, [this] {
    if (std::holds_alternative<vpn_state::Disconnected>(store.vpn()))
      store.set_traffic({});
    else
      store.set_traffic({.upload_total = 5, .download_total = 0, .memory = 0, .connections = 0});
  });
  // Connected takes the else branch, which raises upload_total from 0 to 5. That is a real change,
  // so traffic joins vpn in the one patch.
  store.set_vpn(vpn_state::Connected{"Tokyo 1", 42});
  end_turn();

  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(keys_of(patches[0]), (std::vector<std::string>{"traffic", "vpn"}));
  EXPECT_EQ(patches[0]["vpn"], json({{"state", "Connected"}, {"server", "Tokyo 1"}, {"connection_id", "42"}}));
}

TEST_F(StoreFixture, ServerRecordsCarryTheirKeyAndLatenciesTravelApartInListOrder) {
  store.set_servers({
      {.record = {.tier = Plan::Plus, .name = "A", .ip = "127.0.0.2", .ping_port = 40501},
       .key = 1,
       .latency_ms = std::nullopt},
      {.record = {.name = "B"}, .key = std::numeric_limits<std::int64_t>::min(), .latency_ms = latency_timeout},
      {.record = {.name = "C"}, .key = 3, .latency_ms = 41},
  });
  end_turn();
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(keys_of(patches[0]), (std::vector<std::string>{"server_latencies", "servers"}));
  const auto& servers = patches[0]["servers"];
  // Only the present fields, each once, in the service's own names.
  EXPECT_EQ(servers[0], json({{"tier", 3}, {"name", "A"}, {"ip", "127.0.0.2"}, {"ping_port", 40501}, {"key", "1"}}));
  // The lowest 64-bit value has no positive counterpart, so this also covers a conversion that
  // would overflow by negating first.
  EXPECT_EQ(servers[1]["key"], "-9223372036854775808");
  // An entry's place in the array is the server's place in the list, not its key. No measurement
  // is null, a timeout is a word and a result is a number.
  EXPECT_EQ(patches[0]["server_latencies"], json::parse(R"([null, "timeout", 41])"));

  // A probe result moves only the latencies it changed, by position; the records stay where
  // the view has them, and the whole state still holds every latency in list order.
  EXPECT_TRUE(store.set_server_latency(1, 12));
  // The first argument is a server key, and an unknown one is reported by false without touching
  // the list.
  EXPECT_FALSE(store.set_server_latency(99, 12));
  // These are list positions, unlike the keys above: key 1 is position 0. Position 2 is server C,
  // which goes from 41 to a timeout.
  const std::size_t positions[] = {2, 7, 1};
  store.set_latencies_at(positions, latency_timeout);  // 1 unchanged, 7 past the end
  end_turn();
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(keys_of(patches[1]), std::vector<std::string>{"server_latencies"});
  // A partial update is an object from position to latency, while a full one is an array, so the
  // JSON type tells the view whether to merge or replace.
  EXPECT_EQ(patches[1]["server_latencies"], json::parse(R"({"0": 12, "2": "timeout"})"));
  EXPECT_EQ(store.whole_state()["server_latencies"], json::parse(R"([12, "timeout", "timeout"])"));

  // The same records with other latencies: only the latencies, all of them again.
  auto again = store.servers();
  again[0].latency_ms = std::nullopt;
  // The records are equal and only a latency differs, so servers stays out of the patch. Setting
  // the list still sends the latencies as a full array, even though one entry changed.
  store.set_servers(again);
  store.set_server_latency(3, latency_timeout);  // unchanged: nothing to send
  end_turn();
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(keys_of(patches[2]), std::vector<std::string>{"server_latencies"});
  EXPECT_EQ(patches[2]["server_latencies"], json::parse(R"([null, "timeout", "timeout"])"));
}

TEST_F(StoreFixture, TheLatencyOverlayPatchCarriesOnlyTheTurnsChangesAndTheWholeStateAllOfThem) {
  // The number tags the entries that follow and is repeated in each overlay patch, so the view can
  // tell which drawing they belong to.
  store.start_latency_overlay(5);
  store.overlay_row_latency(2, {"40ms", "ping-value good"});
  store.overlay_group_latency("Tokyo", {"40ms", "region-ping good"});
  end_turn();
  store.overlay_row_latency(2, {"40ms", "ping-value good"});  // unchanged: nothing to send
  store.overlay_row_latency(7, {"Timeout", "ping-value bad"});
  end_turn();
  store.overlay_row_latency(2, {"40ms", "ping-value good"});
  end_turn();
  // Three turns give two patches, because the last one only rewrote row 2 with the text and class
  // it already had.
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0]["shown_latencies"], json::parse(R"({"revision": 5,
      "rows": {"2": {"text": "40ms", "class": "ping-value good"}},
      "groups": {"Tokyo": {"text": "40ms", "class": "region-ping good"}}})"));
  EXPECT_EQ(keys_of(patches[1]), std::vector<std::string>{"shown_latencies"});
  EXPECT_EQ(patches[1]["shown_latencies"], json::parse(R"({"revision": 5,
      "rows": {"7": {"text": "Timeout", "class": "ping-value bad"}}, "groups": {}})"));
  // A view attaching now needs everything drawn so far.
  EXPECT_EQ(store.whole_state()["shown_latencies"]["rows"].size(), 2u);

  // A new revision (the page rebuilt its view) starts empty, and so does its patch.
  store.start_latency_overlay(6);
  end_turn();
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[2]["shown_latencies"], json::parse(R"({"revision": 6, "rows": {}, "groups": {}})"));
  // Nothing has been drawn under revision 6 yet, so the turn's changes and the full overlay are
  // the same; rows 2 and 7 are gone from both.
  EXPECT_EQ(store.whole_state()["shown_latencies"], patches[2]["shown_latencies"]);
}

TEST_F(StoreFixture, PageStatesAppearAndDisappearUnderPages) {
  store.set_page_state("login", {{"tab", "qr"}});
  end_turn();
  store.remove_page_state("login");
  store.remove_page_state("never_there");
  end_turn();
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0]["pages"], json({{"login", {{"tab", "qr"}}}}));
  // The pages slice is sent whole, so a removed page shows by its absence. Removing the last one
  // leaves an empty object, not null.
  EXPECT_EQ(patches[1]["pages"], json::object());
}

TEST_F(StoreFixture, UpdateStateAndPendingUpdateArePublishedInTheViewsShape) {
  namespace us = kestrune::updater::update_state;
  store.set_update(us::UpdateAvailable{true, 2, "notes", 9007199254740993ull});
  kestrune::updater::UpdateData data;
  data.manifest.mandatory = true;
  // Two of the three entries, a and c, carry true, and the published file_count is 2: the entry
  // marked false isn't counted.
  data.files = {{{"a", "h", 1, 10, "c"}, true}, {{"b", "h", 1, 20, "c"}, false}, {{"c", "h", 1, 30, "c"}, true}};
  store.set_pending_update(data);
  end_turn();
  EXPECT_EQ(patches.back()["update"], json({{"state", "UpdateAvailable"},
                                            {"mandatory", true},
                                            {"file_count", 2},
                                            {"release_notes", "notes"},
                                            {"total_size", "9007199254740993"}}));
  EXPECT_EQ(patches.back()["pending_update"], json({{"file_count", 2}, {"mandatory", true}}));

  // 42.5 has an exact binary form, so widening the float to the double in the JSON keeps it equal.
  // A value such as 0.1f would not compare equal.
  store.set_update(us::Downloading{1, 2, 42.5f, "core/libbox.so"});
  end_turn();
  EXPECT_EQ(patches.back()["update"], json({{"state", "Downloading"},
                                            {"current", 1},
                                            {"total", 2},
                                            {"progress", 42.5},
                                            {"current_file", "core/libbox.so"}}));
  // The pending update was not written in this turn, so it is left out of the patch rather than
  // repeated.
  EXPECT_FALSE(patches.back().contains("pending_update"));
}

TEST(RouteMatching, IgnoresFragmentAndQueryAndKnowsOnlyTheFourPaths) {
  struct Case {
    std::string_view path;
    std::optional<Route> route;
  };
  // The fragment is cut first, then the query, and the rest must match exactly, including case and
  // trailing slash. "/?x=1#/servers" becomes "/?x=1" and then "/", which is Home, while
  // "#/servers" becomes empty and matches nothing.
  const Case cases[] = {
      {"/", Route::Home},
      {"/servers", Route::Servers},
      {"/settings", Route::SettingsPage},
      {"/login", Route::LoginPage},
      {"/servers?sort=latency", Route::Servers},
      {"/settings#theme", Route::SettingsPage},
      {"/login#a?b", Route::LoginPage},  // the fragment goes first, taking the '?' with it
      {"/?x=1#/servers", Route::Home},
      {"/servers/", std::nullopt},
      {"/Servers", std::nullopt},
      {"", std::nullopt},
      {"#/servers", std::nullopt},
      {"servers", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_route(c.path), c.route) << c.path;
}

TEST(TranslatedTexts, CarryEveryKeyOfTheChosenLanguage) {
  auto english = translated_texts(kestrune::storage::Language::En);
  auto japanese = translated_texts(kestrune::storage::Language::Ja);
  // Every table key plus the accessible name of the minimise button and the page's language.
  EXPECT_EQ(english.size(), kestrune::i18n::key_count + 2);
  EXPECT_EQ(japanese.size(), kestrune::i18n::key_count + 2);
  EXPECT_EQ(english["lang"], "en");
  EXPECT_EQ(japanese["lang"], "ja");
  EXPECT_EQ(english["minimize"], "Minimize");
  EXPECT_EQ(translated_texts(kestrune::storage::Language::Ko)["minimize"], "최소화");
  EXPECT_EQ(english["nav_servers"], "Servers");
  // The placeholder stays in the text, so whoever shows the message has to fill in the seconds.
  EXPECT_EQ(english["latency_timeout_seconds"], "Timeout {seconds}s");
  EXPECT_EQ(japanese["app_name"], "Kestrune VPN");
  EXPECT_NE(japanese["nav_servers"], english["nav_servers"]);
}

// The system's language comes from the environment on Linux (the user's preferred UI languages on
// Windows, which a test cannot set).
#ifndef _WIN32
TEST(TranslatedTexts, SystemLanguageCarriesTheResolvedTag) {
  // The page's language picks CJK glyph forms, so "System" must not leave it at English.
  const char* before = std::getenv("LANGUAGE");
  // Copied, because the pointer from getenv() may no longer be valid once setenv() changes the
  // variable.
  const std::string saved = before ? before : "";
  // "zh_TW.UTF-8" loses its encoding and gets a hyphen, and "fr" falls back to English. The first
  // entry spells out std::pair to fix the element type for the others.
  for (const auto& [preferred, tag] : {std::pair{"zh_TW.UTF-8", "zh-TW"}, {"ko", "ko"}, {"fr", "en"}}) {
    ::setenv("LANGUAGE", preferred, 1);
    EXPECT_EQ(translated_texts(kestrune::storage::Language::System)["lang"], tag) << preferred;
  }
  // An unset variable differs from an empty one, so it is removed again rather than set to "".
  // Later tests in this process would otherwise inherit the last value.
  if (before) {
    ::setenv("LANGUAGE", saved.c_str(), 1);
  } else {
    ::unsetenv("LANGUAGE");
  }
}
#endif

TEST(ThemeClass, NamesTheApplicationElementClass) {
  EXPECT_EQ(theme_class(Theme::Dark), "app theme-dark");
  EXPECT_EQ(theme_class(Theme::Light), "app theme-light");
}

// The router is built after the store in the base class and destroyed before it, so the reference
// it holds stays valid throughout.
struct RouterFixture : StoreFixture {
  Router router{store};
};

TEST_F(RouterFixture, SignedOutUserIsSentToLoginFromEveryMainLayoutPage) {
  for (auto path : {"/", "/servers", "/settings"}) {
    // Success means only that the path is known: a signed-out user gets it too, although the route
    // ends up at the login page. The redirect is visible at once, without ending the turn.
    ASSERT_TRUE(router.navigate(std::string_view(path)).has_value());
    EXPECT_EQ(store.route(), Route::LoginPage) << path;
  }
}

TEST_F(RouterFixture, SigningOutOnAPageMovesToLoginInTheSameTurn) {
  store.set_auth(LoggedIn{"ann", 7});
  router.navigate(Route::Servers);
  end_turn();
  // Drops the patches of the setup, so that index 0 below is the one for signing out.
  patches.clear();

  store.set_auth(LoggedOut{});
  end_turn();
  // One patch carries both changes, so the view is never told of the signed-out state while still
  // on the servers page.
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0]["route"], "/login");
  EXPECT_EQ(patches[0]["auth"], json({{"state", "LoggedOut"}}));
}

TEST_F(RouterFixture, SignedInUserMovesFreelyAndStaysOnLoginUntilNavigated) {
  store.set_auth(LoggedIn{"ann", 7});
  router.navigate(Route::LoginPage);
  end_turn();
  EXPECT_EQ(store.route(), Route::LoginPage);
  ASSERT_TRUE(router.navigate(std::string_view("/settings?from=nav")).has_value());
  EXPECT_EQ(store.route(), Route::SettingsPage);
}

TEST_F(RouterFixture, UnknownPathIsRefusedAndChangesNothing) {
  store.set_auth(LoggedIn{});
  router.navigate(Route::Servers);
  end_turn();
  patches.clear();
  auto result = router.navigate(std::string_view("/nowhere"));
  ASSERT_FALSE(result.has_value());
  // The error comes back as a value, and the earlier route stays, with no patch for the attempt.
  EXPECT_EQ(result.error(), CommandError::UnknownRoute);
  end_turn();
  EXPECT_EQ(store.route(), Route::Servers);
  EXPECT_TRUE(patches.empty());
}

}  // namespace
