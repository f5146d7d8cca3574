/*
 * Checks what the connection panel shows, on two levels. Table-driven tests call the small
 * functions that turn latency, byte counts, tunnel state and proxy settings into text, CSS classes
 * and button actions. The PanelView fixture then fills a real Store and reads the JSON that
 * panel_view builds from the store, a PanelState and the translations. Expected texts are the
 * English ones because `en` is passed in, apart from the connection failure notice, which is
 * expected in Chinese.
 */
#include <gtest/gtest.h>

#include <limits>

#include "components/connection_panel/panel_view.hpp"
#include "i18n/quantities.hpp"
#include "i18n/translations.hpp"

namespace {

using namespace kestrune;
using components::ButtonAction;

const auto en = i18n::translations(i18n::Language::En);

app::StoreInit english() {
  app::StoreInit init;
  init.language = i18n::Language::En;
  return init;
}

TEST(PanelLatency, FollowsTheFirstMatchingRowOfTheLatencyTable) {
  // The largest uint64 is a latency value that means the ping timed out. It differs from an absent
  // latency, which reads "Testing...".
  const auto timeout = std::numeric_limits<std::uint64_t>::max();
  // The rows fix the precedence as well as the limits. No selection wins over 50 failures, and 30
  // failures win over a measured 20 ms, while 29 failures still show the latency. 99 is good, 100
  // to 199 is medium, and 200 is bad.
  struct Case {
    bool selected;
    std::uint64_t failures;
    std::optional<std::uint64_t> latency;
    components::LatencyView view;
  } cases[] = {
      {false, 50, 20, {"--", "", ""}},
      {true, 30, 20, {"⚠️ Timeout 30s", "bad", "ping-timeout"}},
      {true, 29, 85, {"85ms", "good", ""}},
      {true, 0, std::nullopt, {"Testing...", "", ""}},
      {true, 0, 99, {"99ms", "good", ""}},
      {true, 0, 100, {"100ms", "medium", ""}},
      {true, 0, 199, {"199ms", "medium", ""}},
      {true, 0, 200, {"200ms", "bad", ""}},
      {true, 0, timeout, {"Timeout", "bad", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(components::latency_view(en, c.selected, c.failures, c.latency), c.view) << c.view.text;
  }
  // The class string joins a fixed prefix, the quality and the extra class with spaces.
  EXPECT_EQ(components::latency_view(en, true, 31, 5).css_class(), "ping-value bad ping-timeout");
}

TEST(PanelBytes, FormatsWithTwoDecimalsFromOneKilobyteOn) {
  // The unit is picked before rounding: 1048575 is one byte short of a megabyte, so it stays in
  // KB, and 1023.999 rounds to "1024.00 KB". Negative counts are printed as plain bytes.
  struct Case {
    std::int64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {10485760, "10.00 MB"},
      {1073741824, "1.00 GB"},
      {-5, "-5 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::format_bytes(c.bytes), c.text);
}

TEST(PanelStatusAndButton, FollowTheTunnelState) {
  using namespace app::vpn_state;
  // Error shares its class and its Connect button with Disconnected, so a failed tunnel can be
  // started again. Both transitional states share one class and a disabled button with no action,
  // which blocks a second request while the first one runs.
  struct Case {
    app::VpnState state;
    bool selected;
    components::StatusLine status;
    components::MainButton button;
  } cases[] = {
      {Disconnected{},
       false,
       {"Disconnected", "disconnected"},
       {"connect-button disconnected", "Select Server", false, ButtonAction::None}},
      {Disconnected{},
       true,
       {"Disconnected", "disconnected"},
       {"connect-button disconnected", "Connect", true, ButtonAction::Connect}},
      {Error{"boom"},
       true,
       {"Error: boom", "disconnected"},
       {"connect-button disconnected", "Connect", true, ButtonAction::Connect}},
      {Connecting{},
       true,
       {"Connecting...", "connecting"},
       {"connect-button connecting", "Processing...", false, ButtonAction::None}},
      {Disconnecting{},
       true,
       {"Disconnecting...", "connecting"},
       {"connect-button connecting", "Processing...", false, ButtonAction::None}},
      {Connected{"Tokyo 1", 7},
       true,
       {"Connected: Tokyo 1", "connected"},
       {"connect-button connected", "Disconnect", true, ButtonAction::Disconnect}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(components::status_line(en, c.state), c.status);
    EXPECT_EQ(components::main_button(en, c.state, c.selected), c.button) << c.status.text;
  }
}

TEST(PanelModeBadges, NameTheConnectionModeAndEveryEnabledProxy) {
  using storage::ConnectionMode;
  // The flags are independent: `tun` gives "System Proxy", `mixed` gives "HTTP/SOCKS5 Proxy", both
  // are joined with " + ", and neither gives "None".
  struct Case {
    ConnectionMode mode;
    bool tun, mixed;
    components::ModeBadges badges;
  } cases[] = {
      {ConnectionMode::Intelligent, true, false, {"Smart", "System Proxy"}},
      {ConnectionMode::Global, false, true, {"Global", "HTTP/SOCKS5 Proxy"}},
      {ConnectionMode::Global, true, true, {"Global", "System Proxy + HTTP/SOCKS5 Proxy"}},
      {ConnectionMode::Intelligent, false, false, {"Smart", "None"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(components::mode_badges(en, c.mode, storage::ProxyMode{c.tun, c.mixed, 1080}), c.badges);
  }
}

class PanelView : public ::testing::Test {
 protected:
  PanelView() : store_(english()) {}
  // The list entry and the selection must carry the same number, here 42, or the panel would have
  // no selected record to show.
  void select(app::ServerRecord record, std::optional<std::uint64_t> latency = std::nullopt) {
    store_.set_servers({app::ServerInfo{record, 42, latency}});
    store_.set_selected_server(42);
  }
  app::Store store_;
};

TEST_F(PanelView, WithoutASelectedServerInvitesAChoiceAndOffersNoConnect) {
  auto view = components::panel_view(store_, {}, en);
  EXPECT_EQ(view["server_card"]["title"], "Select Server");
  EXPECT_EQ(view["server_card"]["subtitle"], "Click to select");
  EXPECT_EQ(view["server_card"]["flag"], "🌐");
  EXPECT_EQ(view["server_card"]["latency"]["text"], "--");
  EXPECT_EQ(view["button"]["label"], "Select Server");
  EXPECT_EQ(view["button"]["enabled"], false);
}

TEST_F(PanelView, ShowsTheSelectedServerAndUnknownForMissingFields) {
  // Only a lower-case country code is given: the flag still resolves, while title and subtitle
  // fall back to "Unknown". 85 ms is below 100, hence good, and the empty extra class leaves the
  // trailing space in the class string.
  select({.country_code = "de"}, 85);
  auto view = components::panel_view(store_, {}, en);
  EXPECT_EQ(view["server_card"]["title"], "Unknown");
  EXPECT_EQ(view["server_card"]["subtitle"], "Unknown");
  EXPECT_EQ(view["server_card"]["flag"], "🇩🇪");
  EXPECT_EQ(view["server_card"]["latency"]["class"], "ping-value good ");
}

TEST_F(PanelView, ShowsTrafficOnlyWhileConnectedAndTheDialogWithTheCount) {
  select({.name = "Tokyo"});
  store_.set_vpn(app::vpn_state::Connecting{});
  EXPECT_TRUE(components::panel_view(store_, {}, en)["traffic"].is_null());

  store_.set_vpn(app::vpn_state::Connected{"Tokyo", 1});
  // The first two numbers come out as byte sizes and the last as a plain count in the third row;
  // the 0 before it appears in none of the three rows.
  store_.set_traffic({1536, 10485760, 0, 3});
  components::PanelState panel{
      .timeout_count = 300,
      .show_timeout_dialog = true,
      .notice = connection::ConnectionFailure::core(connection::FailureCause::CoreStopFailed,
                                                    vpn::VpnError{vpn::VpnError::Kind::Stop, "busy"})};
  auto view = components::panel_view(store_, panel, en);
  // Fatal on purpose, since the lines below index three rows.
  ASSERT_EQ(view["traffic"].size(), 3u);
  EXPECT_EQ(view["traffic"][0]["value"], "1.50 KB");
  EXPECT_EQ(view["traffic"][1]["value"], "10.00 MB");
  EXPECT_EQ(view["traffic"][2]["value"], "3");
  EXPECT_EQ(view["timeout_dialog"]["message"], "Timeout for 300s");
  EXPECT_EQ(view["error_message"], "停止失败: busy");
  EXPECT_EQ(view["status"]["class"], "status-text connected");
}

}  // namespace
