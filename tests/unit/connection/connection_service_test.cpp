/*
 * Drives the connection service through connect, disconnect, reconnect, the latency probe and the
 * status update, using the fakes of the rig. Key answers are queued before a procedure runs and
 * used in order; the outcome is read from the store's connection state, the panel, the intent and
 * the recorded calls. The order of calls matters in most tests: keys come first, then the config,
 * then the start. A procedure that ends in an error still counts as run, so the tests check the
 * resulting state and not just the return value.
 */
#include <gtest/gtest.h>

#include "connection_doubles.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace kestrune;
namespace kt = kestrune::testing;
using connection::Procedure;
using kt::ConnectionRig;
using vpn::ConnectionKeys;
using Connected = app::vpn_state::Connected;
using Error = app::vpn_state::Error;
using spdlog::level::err;
using spdlog::level::info;

// The id 77 marks a connection made with these keys; later answers use other ids to show that
// fresh keys were taken.
const ConnectionKeys keys{77, "a-key", "a-psk"};

// The panel's notice as the user reads it. Empty when there is none, so a comparison with a text
// fails cleanly instead of reading a missing value.
std::optional<std::string> notice_text(const ConnectionRig& rig) {
  const auto& notice = rig.service->panel().notice;
  if (!notice) return std::nullopt;
  return connection::failure_text(*notice, i18n::translations(i18n::Language::En));
}

class Connect : public ::testing::Test {
 protected:
  Connect() { rig_.select(ConnectionRig::tokyo()); }
  // Asserts that the service accepted the procedure, not that it connected; failing connects pass
  // here too. A failed assertion leaves this helper but not the calling test.
  void connect() { ASSERT_TRUE(rig_.run(Procedure::Connect)); }
  ConnectionRig rig_;
};

// A missing selection is a notice, so the earlier error and the figures must survive it. They are
// given recognisable values first to show that nothing was reset on the way.
TEST_F(Connect, WithoutAServerChangesOnlyTheNotice) {
  rig_.store.set_selected_server(std::nullopt);
  rig_.store.set_vpn(Error{"earlier"});
  rig_.store.set_traffic({1, 2, 3, 4});
  connect();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Error{"earlier"}));
  EXPECT_EQ(rig_.store.traffic(), (app::TrafficStats{1, 2, 3, 4}));
  EXPECT_EQ(notice_text(rig_), "Please select a server first");
  EXPECT_TRUE(std::holds_alternative<connection::intent::Disconnected>(rig_.service->intent()));
  EXPECT_TRUE(rig_.udp->key_calls.empty());
}

// Both checks come before any traffic: neither the key server nor the core has been called by the
// end. The address is checked on a record without one, the sign-in on a complete record.
TEST_F(Connect, StopsEarlyWithoutAnAddressOrASignIn) {
  rig_.select(app::ServerRecord{.name = "No address"});
  connect();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Error{"Server IP unknown"}));

  rig_.select(ConnectionRig::tokyo());
  // Takes effect without a new service, since the settings are read again by the next connect.
  rig_.settings.access_token.reset();
  connect();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Error{"Not logged in"}));
  EXPECT_TRUE(rig_.udp->key_calls.empty());
  EXPECT_TRUE(rig_.core->calls().empty());
}

TEST_F(Connect, ReachesConnectedWithTheKeysOfTheServersKeyPort) {
  kt::LogCapture logs;
  rig_.udp->key_answers.push_back(keys);
  connect();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Connected{"Tokyo 1", 77}));
  ASSERT_EQ(rig_.udp->key_calls.size(), 1u);
  // Keys are asked for on the ping port, 41000, while the connect port, 42000, appears in the
  // document handed to the core.
  EXPECT_EQ(rig_.udp->key_calls[0].port, 41000u);
  EXPECT_EQ(rig_.udp->key_calls[0].access_token, "token-1");
  // The config has to be set before the start. On this path the core's message isn't fetched.
  EXPECT_EQ(rig_.core->calls(), (std::vector<std::string>{"SetConfig", "StartBox"}));
  EXPECT_NE(rig_.core->documents().at(0).find("42000"), std::string::npos);
  EXPECT_TRUE(logs.has(info, "Connecting to server: Tokyo 1 (127.0.0.2:42000, ping_port: 41000)"));
  EXPECT_TRUE(logs.has(info, "Requesting connection keys via UDP..."));
  EXPECT_TRUE(logs.has(info, "Got connection keys, connection_id: 77"));
  EXPECT_TRUE(logs.has(info, "Setting VPN config..."));
  EXPECT_TRUE(logs.has(info, "Starting VPN..."));
  EXPECT_TRUE(logs.has(info, "VPN started successfully"));
  // The intent keeps the server the user wanted, separately from the state in the store.
  const auto* wanted = std::get_if<connection::intent::Connected>(&rig_.service->intent());
  ASSERT_NE(wanted, nullptr);
  EXPECT_EQ(wanted->server.name, "Tokyo 1");
}

// A record with just an address still connects: keys are requested on port 40500 and the missing
// name is shown as Unknown.
TEST_F(Connect, DefaultPortsApplyWhenTheRecordHasNone) {
  rig_.select(app::ServerRecord{.ip = "127.0.0.2"});
  rig_.udp->key_answers.push_back(keys);
  connect();
  EXPECT_EQ(rig_.udp->key_calls.at(0).port, 40500u);
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Connected{"Unknown", 77}));
}

// One connect renews the sign-in at most once. The first refusal names an expired token and leads
// to a renewal and a second request; the second refusal is then shown as it is.
TEST_F(Connect, AnExpiredSignInIsRenewedOnceAndTheSecondFailureIsShown) {
  kt::LogCapture logs;
  rig_.udp->key_answers.push_back(std::unexpected(kt::rejected("token expired")));
  rig_.udp->key_answers.push_back(std::unexpected(kt::rejected("access denied")));
  rig_.renewer->answers.push_back(kt::renewed("token-2"));
  connect();
  EXPECT_EQ(rig_.renewer->calls, 1);
  ASSERT_EQ(rig_.udp->key_calls.size(), 2u);
  // The new token comes straight from the renewal's answer, since the rig's settings still say
  // token-1.
  EXPECT_EQ(rig_.udp->key_calls[1].access_token, "token-2");
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Error{"服务器拒绝: access denied"}));
  EXPECT_TRUE(logs.has(info, "Token validation failed (err: 服务器拒绝: token expired), attempting refresh..."));
  EXPECT_TRUE(logs.has(info, "Token refreshed successfully, retrying UDP connection..."));
  EXPECT_TRUE(logs.has(err, "Failed to get connection keys (retry): 服务器拒绝: access denied"));
}

TEST_F(Connect, ARenewedSignInConnectsOnTheRetry) {
  kt::LogCapture logs;
  // "Forbidden" counts as an expired sign-in as well, although it doesn't mention a token.
  rig_.udp->key_answers.push_back(std::unexpected(kt::rejected("Forbidden")));
  rig_.udp->key_answers.push_back(keys);
  rig_.renewer->answers.push_back(kt::renewed("token-2"));
  connect();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Connected{"Tokyo 1", 77}));
  EXPECT_TRUE(logs.has(info, "Got connection keys after refresh, connection_id: 77"));
}

// The Chinese message also leads to a renewal. When that fails, the user sees the request to sign
// in again and not the key server's refusal, and no second key request is sent.
TEST_F(Connect, AFailedRenewalAsksForANewSignIn) {
  kt::LogCapture logs;
  rig_.udp->key_answers.push_back(std::unexpected(kt::rejected("认证过期")));
  rig_.renewer->answers.push_back(std::unexpected(api::ApiError::Auth));
  connect();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Error{"Session expired, please login again"}));
  EXPECT_EQ(rig_.udp->key_calls.size(), 1u);
  EXPECT_TRUE(logs.has(err, "Failed to refresh token: Auth"));
}

TEST_F(Connect, OtherKeyFailuresAreShownWithoutRenewal) {
  kt::LogCapture logs;
  // No answer queued: the fake times out.
  connect();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Error{"超时"}));
  // A timeout says nothing about the sign-in, so renewing it would be pointless.
  EXPECT_EQ(rig_.renewer->calls, 0);
  EXPECT_TRUE(logs.has(err, "Failed to get connection keys: 超时"));
}

TEST_F(Connect, AStartRefusedForPrivilegeEndsWithTheHintOnASecondLine) {
  kt::LogCapture logs;
  rig_.udp->key_answers.push_back(keys);
  // A result other than zero is a refusal, for this call as for the config and stop results in the
  // tests below.
  rig_.core->start_result = 1;
  rig_.core->set_message("open tun: permission denied");
  connect();
  // The message appears twice: once as the error's own text and once in brackets as the core's
  // message. Either could bring the hint, yet it is added once. The log gets the two parts on
  // separate lines, without the hint.
  EXPECT_EQ(rig_.store.vpn(),
            app::VpnState(Error{"启动失败: open tun: permission denied (open tun: permission denied)\n"
                                "请尝试以管理员/Root权限运行程序"}));
  EXPECT_TRUE(logs.has(err, "Failed to start VPN: 启动失败: open tun: permission denied"));
  EXPECT_TRUE(logs.has(err, "LibBox message: open tun: permission denied"));
}

TEST_F(Connect, AConfigRefusalIsShownAndNothingIsStarted) {
  kt::LogCapture logs;
  rig_.udp->key_answers.push_back(keys);
  rig_.core->set_config_result = 1;
  rig_.core->set_message("bad document");
  connect();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Error{"配置错误: bad document"}));
  // The message is fetched because the config was refused, and the missing StartBox shows that the
  // connect ended there.
  EXPECT_EQ(rig_.core->calls(), (std::vector<std::string>{"SetConfig", "GetMessage"}));
  EXPECT_TRUE(logs.has(err, "Failed to set config: 配置错误: bad document"));
}

// The second connect does ask for keys, and the state takes the new id 78, but the running core
// isn't started again.
TEST_F(Connect, StartingWhileTheCoreRunsSucceedsWithoutCallingIt) {
  rig_.udp->key_answers.push_back(keys);
  rig_.udp->key_answers.push_back(ConnectionKeys{78, "k", "p"});
  connect();
  connect();
  // Kept in one variable so that begin and end belong to the same vector.
  auto calls = rig_.core->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartBox"), 1);
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Connected{"Tokyo 1", 78}));
}

// Even a stop that the core refuses ends in the disconnected state with zeroed figures. The
// refusal is kept as a notice, so the user still learns of it.
TEST_F(Connect, DisconnectStopsTheCoreAndClearsTheFigures) {
  rig_.udp->key_answers.push_back(keys);
  connect();
  rig_.store.set_traffic({5, 6, 7, 8});
  rig_.core->stop_result = 1;
  rig_.core->set_message("busy");
  ASSERT_TRUE(rig_.run(Procedure::Disconnect));
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Disconnected{}));
  EXPECT_EQ(rig_.store.traffic(), app::TrafficStats{});
  EXPECT_EQ(notice_text(rig_), "停止失败: busy");
  EXPECT_TRUE(std::holds_alternative<connection::intent::Disconnected>(rig_.service->intent()));
}

// Three reconnects in a row on one rig, so the state and the core's record carry over from step to
// step.
TEST_F(Connect, ReconnectGetsFreshKeysThroughTheSameSteps) {
  rig_.udp->key_answers.push_back(keys);
  connect();
  rig_.udp->key_answers.push_back(ConnectionKeys{90, "k2", "p2"});
  ASSERT_TRUE(rig_.run(Procedure::Reconnect));
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Connected{"Tokyo 1", 90}));
  // The record runs from the first connect: its two calls, then the stop, then the config and
  // start of the reconnect.
  EXPECT_EQ(rig_.core->calls(),
            (std::vector<std::string>{"SetConfig", "StartBox", "StopBox", "SetConfig", "StartBox"}));

  // A failed start reads as it does after connect, with the core's message and the hint.
  rig_.udp->key_answers.push_back(keys);
  rig_.core->start_result = 1;
  rig_.core->set_message("permission denied");
  ASSERT_TRUE(rig_.run(Procedure::Reconnect));
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Error{"启动失败: permission denied (permission denied)\n"
                                                  "请尝试以管理员/Root权限运行程序"}));

  // Here reconnect differs from connect. Without a selected server it puts an error in the
  // connection state, where connect leaves the state alone and sets a notice.
  rig_.store.set_selected_server(std::nullopt);
  ASSERT_TRUE(rig_.run(Procedure::Reconnect));
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Error{"Server IP unknown"}));
}

// Reconnect is offered after minutes of a dead tunnel, when a short-lived sign-in has
// usually run out: it renews it once, as connect does.
TEST_F(Connect, ReconnectWithAnExpiredSignInRenewsOnceAndConnects) {
  rig_.udp->key_answers.push_back(keys);
  connect();
  rig_.udp->key_answers.push_back(std::unexpected(kt::rejected("token expired")));
  rig_.udp->key_answers.push_back(ConnectionKeys{91, "k3", "p3"});
  rig_.renewer->answers.push_back(kt::renewed("token-2"));
  ASSERT_TRUE(rig_.run(Procedure::Reconnect));
  EXPECT_EQ(rig_.renewer->calls, 1);
  // One request from the first connect, then the refused one and its retry. The retry is therefore
  // at index 2 and carries the renewed token.
  ASSERT_EQ(rig_.udp->key_calls.size(), 3u);
  EXPECT_EQ(rig_.udp->key_calls[2].access_token, "token-2");
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Connected{"Tokyo 1", 91}));
}

class Busy : public ::testing::Test {
 protected:
  ConnectionRig rig_;
};

// Covers the claim on the service: start() takes it at once, before the context has run a single
// handler, and it is released when the procedure ends.
TEST_F(Busy, OneProcedureAtATimeFromItsStartToItsEnd) {
  rig_.select(ConnectionRig::tokyo());
  rig_.udp->key_answers.push_back(keys);
  ASSERT_TRUE(rig_.service->start(Procedure::Connect));
  // Refused before the first one has taken a step, and by every way in.
  EXPECT_TRUE(rig_.service->busy());
  EXPECT_FALSE(rig_.service->start(Procedure::Connect));
  EXPECT_FALSE(rig_.service->start(Procedure::Disconnect));
  // Running the context for this refused call also carries the waiting connect to its end. That is
  // why the service is free on the next line, with one key request made in total.
  EXPECT_FALSE(kt::run_awaitable(rig_.io, rig_.service->run(Procedure::Reconnect)));
  EXPECT_FALSE(rig_.service->busy());
  EXPECT_EQ(rig_.udp->key_calls.size(), 1u);
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(Connected{"Tokyo 1", 77}));
  // Accepted now, which shows that the refusals left nothing locked.
  EXPECT_TRUE(rig_.run(Procedure::Disconnect));
}

class Loops : public ::testing::Test {
 protected:
  // Runs the probes one after another, each to its end, so the count of failures is exact.
  void probe(std::size_t times = 1) {
    for (std::size_t i = 0; i < times; ++i) kt::run_awaitable(rig_.io, rig_.service->probe_selected());
  }
  const connection::PanelState& panel() { return rig_.service->panel(); }
  ConnectionRig rig_;
};

TEST_F(Loops, ThreeHundredFailedProbesWhileConnectedOpenTheDialogAndOneSuccessResets) {
  rig_.select(ConnectionRig::tokyo());
  // Set directly in the store; probing needs neither keys nor a running core, just the connected
  // state.
  rig_.store.set_vpn(Connected{"Tokyo 1", 1});
  // No ping answers are queued, so each probe fails. 299 failures stay just below the limit and
  // the next one opens the dialog.
  probe(299);
  EXPECT_EQ(panel().timeout_count, 299u);
  EXPECT_FALSE(panel().show_timeout_dialog);
  // A failed probe marks the server in the list as timed out, and a later success replaces the
  // mark with the measured 42.
  EXPECT_EQ(rig_.store.servers()[0].latency_ms, app::latency_timeout);
  probe();
  EXPECT_EQ(panel().timeout_count, 300u);
  EXPECT_TRUE(panel().show_timeout_dialog);

  rig_.udp->ping_answers.push_back(42u);
  probe();
  EXPECT_EQ(panel().timeout_count, 0u);
  EXPECT_EQ(rig_.store.servers()[0].latency_ms, 42u);
  EXPECT_EQ(rig_.udp->ping_calls.back().port, 41000u);
}

// Without a connection the probes still go out, three pings here, but their failures aren't
// counted.
TEST_F(Loops, FailedProbesCountOnlyWhileConnected) {
  rig_.select(ConnectionRig::tokyo());
  probe(3);
  EXPECT_EQ(panel().timeout_count, 0u);
  EXPECT_EQ(rig_.udp->ping_calls.size(), 3u);

  rig_.store.set_vpn(Connected{"Tokyo 1", 1});
  probe(2);
  // Two failures have been counted by now. A probe without a selected server sends no ping, so the
  // total stays at 3 + 2 = 5, and it sets the count back to zero.
  rig_.store.set_selected_server(std::nullopt);
  probe();
  EXPECT_EQ(panel().timeout_count, 0u);
  EXPECT_EQ(rig_.udp->ping_calls.size(), 5u);
}

TEST_F(Loops, AStatusAnswerThatIsNotJsonZeroesTheFigures) {
  rig_.select(ConnectionRig::tokyo());
  rig_.udp->key_answers.push_back(keys);
  // A real connect is needed here, since the status is asked of a running core.
  ASSERT_TRUE(rig_.run(Procedure::Connect));
  rig_.core->set_status(R"({"uploadTotal":100,"downloadTotal":200,"memory":300,"connections":[1,2]})");
  kt::run_awaitable(rig_.io, rig_.service->update_status());
  // The fourth figure is the number of entries in the connections list, two here, not a value read
  // from the answer.
  EXPECT_EQ(rig_.store.traffic(), (app::TrafficStats{100, 200, 300, 2}));

  rig_.core->set_status("garbage");
  kt::run_awaitable(rig_.io, rig_.service->update_status());
  // An unreadable answer clears the old figures instead of leaving 100, 200, 300 and 2 on show.
  EXPECT_EQ(rig_.store.traffic(), app::TrafficStats{});
}

// When not connected the update returns before it reaches the core, so the figures keep their
// values rather than turning to zero.
TEST_F(Loops, TheStatusIsLeftAloneWhenNotConnected) {
  rig_.store.set_traffic({1, 2, 3, 4});
  kt::run_awaitable(rig_.io, rig_.service->update_status());
  EXPECT_EQ(rig_.store.traffic(), (app::TrafficStats{1, 2, 3, 4}));
  EXPECT_TRUE(rig_.core->calls().empty());
}

// The store says connected, but the core was never started on this rig. The old figures would be
// misleading, so they are cleared, unlike in the disconnected case above.
TEST_F(Loops, AConnectedStateWithoutARunningCoreShowsZeroes) {
  rig_.store.set_vpn(Connected{"Tokyo 1", 1});
  rig_.store.set_traffic({1, 2, 3, 4});
  kt::run_awaitable(rig_.io, rig_.service->update_status());
  EXPECT_EQ(rig_.store.traffic(), app::TrafficStats{});
}

}  // namespace
