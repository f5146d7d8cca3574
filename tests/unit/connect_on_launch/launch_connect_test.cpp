/*
 * Runs the connect-on-launch flow against the real connection service, with a scripted server
 * list, scripted probes and settings in memory. A test arranges the store and the answers,
 * launches once, and then reads which hosts were asked for keys, since that shows which server was
 * chosen. The rig starts out ready to connect, signed in with two servers and one key answer, so
 * each case states just what differs.
 */
#include "connect_on_launch/launch_connect.hpp"

#include <gtest/gtest.h>

#include "unit/components/server_list/server_fixtures.hpp"
#include "unit/connection/connection_doubles.hpp"
#include "vpn/server_key.hpp"

namespace kestrune::launch {
namespace {

namespace kt = kestrune::testing;
using connection::Procedure;

class ScriptedServerListApi final : public components::ServerListApi {
 public:
  // Starts as a successful empty list, the default of std::expected; the rig's constructor
  // replaces it with two servers.
  std::expected<std::vector<api::models::ServerV2>, api::ApiError> answer;
  int calls = 0;
  asio::awaitable<std::expected<std::vector<api::models::ServerV2>, api::ApiError>> get_server_list() override {
    ++calls;
    co_return answer;
  }
};

api::models::ServerV2 server(std::string name, std::string ip) {
  api::models::ServerV2 s;
  s.name = std::move(name);
  s.ip = std::move(ip);
  s.ping_port = 41000;
  return s;
}

// Connect on launch over the connection service with a fake key exchange and core, a scripted
// server list and scripted probes.
struct LaunchRig {
  LaunchRig() {
    api_->answer = std::vector{server("Tokyo 1", "127.0.0.2"), server("Osaka 1", "127.0.0.3")};
    rig_.store.set_auth(app::LoggedIn{});
    // Enough for one connect. Its id, 9, shows up in the connected state when the launch has used
    // it.
    rig_.udp->key_answers.push_back(vpn::ConnectionKeys{9, "k", "p"});
  }
  void launch() {
    LaunchConnectDeps deps{api_, {&rig_.store, probes_, settings_, rig_.io.get_executor()}};
    kt::run_awaitable(rig_.io, connect_on_launch(rig_.store, rig_.service, std::move(deps)));
    // The flow has returned by now, but handlers it left behind may still be queued. The restart
    // lets the context run again and drain them before a test looks at the results.
    rig_.io.restart();
    rig_.io.run();
  }
  // Hosts in the order they were asked for keys, repeats included; an empty result means that no
  // connect got as far as the key exchange.
  std::vector<std::string> key_hosts() const {
    std::vector<std::string> hosts;
    for (const auto& call : rig_.udp->key_calls) hosts.push_back(call.host);
    return hosts;
  }

  kt::ConnectionRig rig_;
  std::shared_ptr<ScriptedServerListApi> api_ = std::make_shared<ScriptedServerListApi>();
  std::shared_ptr<kt::TargetUdpClient> probes_ = std::make_shared<kt::TargetUdpClient>();
  std::shared_ptr<app::MemorySettings> settings_ = std::make_shared<app::MemorySettings>();
};

class LaunchConnect : public ::testing::Test, protected LaunchRig {};

TEST_F(LaunchConnect, ConnectsToTheLastServerOnceTheListIsKnown) {
  rig_.store.set_auto_select(false);
  // The key is computed from the name alone. It is stored before the list is fetched and still
  // matches Osaka afterwards. Osaka is second in the list, so simply taking the first server would
  // fail the test.
  rig_.store.set_selected_server(vpn::server_key("Osaka 1"));
  launch();
  EXPECT_EQ(key_hosts(), std::vector<std::string>{"127.0.0.3"});
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Connected{"Osaka 1", 9}));
  EXPECT_TRUE(probes_->calls.empty()) << "without automatic choice nothing needs measuring first";
}

TEST_F(LaunchConnect, WithAutoSelectConnectsToTheFastestServer) {
  rig_.store.set_auto_select(true);
  // The stored server is deliberately the slower one: 120 for Tokyo against 40 for Osaka. The
  // measurement has to override the stored choice, and the winner is saved as the last server.
  rig_.store.set_selected_server(vpn::server_key("Tokyo 1"));
  probes_->answer("127.0.0.2:41000", 120);
  probes_->answer("127.0.0.3:41000", 40);
  launch();
  EXPECT_EQ(key_hosts(), std::vector<std::string>{"127.0.0.3"});
  EXPECT_EQ(settings_->saved().last_server_id, vpn::server_key("Osaka 1"));
}

TEST_F(LaunchConnect, DoesNothingWhenItCannotOrNeedNot) {
  struct Case {
    const char* name;
    std::function<void(LaunchRig&)> arrange;
  };
  const Case cases[] = {
      {"signed out", [](LaunchRig& t) { t.rig_.store.set_auth(app::LoggedOut{}); }},
      {"no server list", [](LaunchRig& t) { t.api_->answer = std::unexpected(api::ApiError::Network); }},
      {"no server stored nor measured",
       [](LaunchRig& t) {
         // Automatic choice is on, but no probe has an answer, so measuring yields no server to
         // fall back on.
         t.rig_.store.set_auto_select(true);
         t.rig_.store.set_selected_server(std::nullopt);
       }},
      {"the user connected meanwhile",
       [](LaunchRig& t) {
         t.rig_.store.set_auto_select(false);
         t.rig_.select(kt::ConnectionRig::tokyo());
         // This connect uses up the queued keys and leaves the service connected before the launch
         // begins. The assertion returns from the lambda alone, not from the test.
         ASSERT_TRUE(t.rig_.run(Procedure::Connect));
         // Forgets the call made by the arranged connect, so that the check below counts just
         // those of the launch.
         t.rig_.udp->key_calls.clear();
       }},
  };
  for (const auto& c : cases) {
    // A new rig for each case, because the sign-in, the key queue and the connection would
    // otherwise carry over into the next one.
    LaunchRig t;
    c.arrange(t);
    t.launch();
    EXPECT_TRUE(t.rig_.udp->key_calls.empty()) << c.name;
  }
}

}  // namespace
}  // namespace kestrune::launch
