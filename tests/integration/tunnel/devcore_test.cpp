/*
 * Exercises the development core from two sides: its config checker and proxy parsers are called
 * directly, and the loaded library is driven through CoreLibrary. The library tests follow one
 * order: load, set_config, start_box, traffic or status, stop_box, with get_message explaining a
 * non-zero result. Environment variables pick the library path and force start failures; they
 * belong to the whole process, so each one is unset once the calls it concerns are done.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "config_check.hpp"
#include "free_port.hpp"
#include "proxy_protocol.hpp"
#include "vpn/core_config.hpp"
#include "vpn/core_library.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using kestrune::testing::free_port;

std::string client_document(bool tun, bool mixed, std::uint16_t port) {
  return kestrune::vpn::build_core_config(
      {"127.0.0.2", 40600, "a2V5", "cHNr", false, kestrune::storage::ProxyMode{tun, mixed, port}, "/tmp/cache.db"});
}

// A failed load is recorded here and returned as null, because ASSERT_ macros cannot be used in a
// function that returns a value; callers stop on the null.
std::unique_ptr<kestrune::vpn::CoreLibrary> load_devcore() {
  auto core = kestrune::vpn::load_core_library(KESTRUNE_DEVCORE_PATH);
  if (!core) ADD_FAILURE() << core.error();
  return core ? std::move(*core) : nullptr;
}

TEST(DevcoreConfig, AcceptsEveryDocumentTheClientProduces) {
  for (bool tun : {false, true}) {
    for (bool mixed : {false, true}) {
      auto checked = devcore::check_config(client_document(tun, mixed, 7890));
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(checked->tun, tun);
      EXPECT_EQ(checked->mixed.has_value(), mixed);
      if (mixed) {
        EXPECT_EQ(checked->mixed->port, 7890);
      }
    }
  }
}

TEST(DevcoreConfig, RejectsDocumentsOfAnotherShapeSayingWhere) {
  // Every call parses a fresh document, so one case's change cannot leak into another. Both
  // inbounds are on because the cases address them by position.
  auto edit = [](auto change) {
    auto doc = nlohmann::json::parse(client_document(true, true, 7890));
    change(doc);
    return doc.dump();
  };
  struct Case {
    std::string document;
    std::string error;
  };
  // The first two cases separate text that does not parse from JSON whose root is no object. 70000
  // is above the largest port, 65535.
  const Case cases[] = {
      {"{\"log\":", "decode config: not valid JSON"},
      {"[]", "decode config: config: not an object"},
      {edit([](auto& d) { d.erase("route"); }), "decode config: config.route: missing"},
      {edit([](auto& d) { d["inbounds"][1]["listen_port"] = 70000; }),
       "decode config: inbounds[1].listen_port: not a port"},
      {edit([](auto& d) { d["inbounds"][0]["type"] = "redirect"; }),
       "decode config: inbounds[0].type: unsupported inbound type \"redirect\""},
      {edit([](auto& d) { d["outbounds"][0]["default"] = "nowhere"; }),
       "decode config: outbounds[0].default: unknown outbound"},
      {edit([](auto& d) { d["outbounds"][2]["password"] = "nocolon"; }),
       "decode config: outbounds[2].password: expected key:psk"},
      {edit([](auto& d) { d["route"]["rules"][2]["outbound"] = "ghost"; }),
       "decode config: route.rules: unknown outbound"},
  };
  for (const auto& c : cases) {
    auto checked = devcore::check_config(c.document);
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
}

TEST(DevcoreProxyProtocol, ReadsConnectAbsoluteFormAndSocksRequests) {
  // The head is 35 bytes of request line plus 11 of `Host: x` and its two line ends, 46 in all;
  // `rest` stays outside it.
  auto connect = devcore::parse_http_proxy_head("CONNECT example.test:443 HTTP/1.1\r\nHost: x\r\n\r\nrest");
  ASSERT_TRUE(connect && *connect);
  EXPECT_TRUE((*connect)->tunnel);
  EXPECT_EQ((*connect)->destination, (devcore::Destination{"example.test", 443}));
  EXPECT_EQ((*connect)->head_size, 46u);

  auto get = devcore::parse_http_proxy_head(
      "GET http://127.0.0.1:8080/a?b HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n\r\n");
  ASSERT_TRUE(get && *get);
  EXPECT_EQ((*get)->destination, (devcore::Destination{"127.0.0.1", 8080}));
  EXPECT_EQ((*get)->upstream_head, "GET /a?b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

  // A result is an error, an empty value that asks for more bytes, or a request. A head without
  // its blank line is merely incomplete; a target without a host, or a head over the limit, is an
  // error.
  EXPECT_EQ(devcore::parse_http_proxy_head("GET http://x/ HTTP/1.1\r\n").value(), std::nullopt);
  EXPECT_FALSE(devcore::parse_http_proxy_head("GET /local HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(devcore::parse_http_proxy_head(std::string(devcore::max_http_head + 1, 'a')));

  // The name follows its length byte, 4, and the port comes high byte first: 0x01 * 256 + 0xBB =
  // 443. The first 8 bytes end inside the name, so more are needed.
  const std::vector<std::uint8_t> domain = {5, 1, 0, 3, 4, 'h', 'o', 's', 't', 0x01, 0xBB};
  auto socks = devcore::parse_socks5_request(domain);
  ASSERT_TRUE(socks && *socks);
  EXPECT_EQ((*socks)->destination, (devcore::Destination{"host", 443}));
  EXPECT_EQ(devcore::parse_socks5_request(std::span(domain).first(8)).value(), std::nullopt);
  // Command 2 is answered with 0x07, command not supported, even though the address is still cut
  // short.
  EXPECT_EQ(devcore::parse_socks5_request(std::vector<std::uint8_t>{5, 2, 0, 1, 0}).error(), 0x07);
}

TEST(CoreBinding, TheFirstLoadOutcomeIsKeptForTheWholeProcess) {
  // Each test runs in its own process under CTest, so this is the first use here.
  setenv("LIBBOX_PATH", "/nonexistent-kestrune-core", 1);
  auto first = kestrune::vpn::process_core_library();
  // The path changes between the calls, so a second lookup could end differently. Both calls must
  // still agree, on the library or on the error text.
  setenv("LIBBOX_PATH", KESTRUNE_DEVCORE_DIR, 1);
  auto second = kestrune::vpn::process_core_library();
  unsetenv("LIBBOX_PATH");
  ASSERT_EQ(first.has_value(), second.has_value());
  if (first) {
    EXPECT_EQ(*first, *second);
  } else {
    EXPECT_TRUE(first.error().starts_with("Failed to load /nonexistent-kestrune-core/libbox.so: ")) << first.error();
    EXPECT_EQ(first.error(), second.error());
  }
}

TEST(Devcore, SaysItIsADevelopmentCoreAndReportsConfigErrors) {
  auto core = load_devcore();
  ASSERT_TRUE(core);
  EXPECT_NE(core->get_version().value_or("").find("development core"), std::string::npos);
  EXPECT_NE(core->set_config("not json"), 0);
  EXPECT_EQ(core->get_message(), "decode config: not valid JSON");
  EXPECT_NE(core->start_box(), 0) << "no accepted configuration yet";
  EXPECT_EQ(core->stop_box(), 0);
}

TEST(Devcore, EnvironmentSwitchMakesStartFailWithPermissionDenied) {
  auto core = load_devcore();
  ASSERT_TRUE(core);
  ASSERT_EQ(core->set_config(client_document(false, true, free_port<tcp>()).c_str()), 0);
  // Set after the document was accepted, so that only start_box can fail, and cleared at once to
  // leave later tests in this process alone.
  setenv("KESTRUNE_DEVCORE_FAIL", "start", 1);
  EXPECT_NE(core->start_box(), 0);
  unsetenv("KESTRUNE_DEVCORE_FAIL");
  EXPECT_NE(core->get_message().find("permission denied"), std::string::npos) << core->get_message();
}

TEST(Devcore, TunInboundIsReportedUnavailableWithoutThePrivilege) {
  auto core = load_devcore();
  ASSERT_TRUE(core);
  ASSERT_EQ(core->set_config(client_document(true, false, 1080).c_str()), 0) << core->get_message();
  // With the switch on, the result does not depend on the rights the test runs with. The document
  // itself is accepted; only the start fails.
  setenv("KESTRUNE_DEVCORE_NO_TUN", "1", 1);
  EXPECT_NE(core->start_box(), 0);
  unsetenv("KESTRUNE_DEVCORE_NO_TUN");
  EXPECT_NE(core->get_message().find("operation not permitted"), std::string::npos) << core->get_message();
}

// Opens a proxied connection to 127.0.0.1:`port` through the mixed inbound.
void open_through_proxy(tcp::socket& client, bool socks, std::uint16_t port) {
  // A failed ASSERT_ leaves only this helper, not the calling test. Both branches read their reply
  // to its last byte, since leftovers would turn up in front of the echoed data.
  if (socks) {
    asio::write(client, asio::buffer(std::vector<std::uint8_t>{5, 1, 0}));
    std::array<std::uint8_t, 2> method{};
    asio::read(client, asio::buffer(method));
    ASSERT_EQ(method, (std::array<std::uint8_t, 2>{5, 0}));
    // The port goes high byte first: 8080 is 0x1F90, sent as 31 and 144. The reply has 10 bytes: 4
    // of header, 4 of address and 2 of port.
    asio::write(client,
                asio::buffer(std::vector<std::uint8_t>{5, 1, 0, 1, 127, 0, 0, 1, static_cast<std::uint8_t>(port >> 8),
                                                       static_cast<std::uint8_t>(port & 0xFF)}));
    std::array<std::uint8_t, 10> reply{};
    asio::read(client, asio::buffer(reply));
    ASSERT_EQ(reply[1], 0);
  } else {
    asio::write(client, asio::buffer("CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\n\r\n"));
    const std::string expected = "HTTP/1.1 200 Connection established\r\n\r\n";
    std::string reply(expected.size(), '\0');
    asio::read(client, asio::buffer(reply));
    ASSERT_EQ(reply, expected);
  }
}

nlohmann::json status_of(kestrune::vpn::CoreLibrary& core) { return nlohmann::json::parse(core.get_status()); }

TEST(Devcore, MixedPortProxiesSocksAndConnectCountingBytesAndLiveConnections) {
  auto core = load_devcore();
  ASSERT_TRUE(core);
  const auto port = free_port<tcp>();
  ASSERT_EQ(core->set_config(client_document(false, true, port).c_str()), 0) << core->get_message();
  ASSERT_EQ(core->start_box(), 0) << core->get_message();

  asio::io_context io;
  tcp::acceptor echo(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t echo_port = echo.local_endpoint().port();
  // The core's totals run on across connections: 5 after the SOCKS5 round, 10 after CONNECT.
  // Handshake bytes are not counted in them.
  std::int64_t expected_total = 0;
  for (bool socks : {true, false}) {
    SCOPED_TRACE(socks ? "SOCKS5" : "HTTP CONNECT");
    // A one-shot echo server as the destination.
    std::thread server([&] {
      auto peer = echo.accept();
      std::array<char, 5> data{};
      asio::read(peer, asio::buffer(data));
      asio::write(peer, asio::buffer(data));
    });
    tcp::socket client(io);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    open_through_proxy(client, socks, echo_port);
    asio::write(client, asio::buffer(std::string("ping!")));
    std::array<char, 5> echoed{};
    asio::read(client, asio::buffer(echoed));
    server.join();
    EXPECT_EQ(std::string(echoed.data(), 5), "ping!");

    expected_total += 5;
    // The client socket is still open, so one connection must be listed although the echo side has
    // already closed its end.
    auto status = status_of(*core);
    EXPECT_EQ(status["uploadTotal"], expected_total);
    EXPECT_EQ(status["downloadTotal"], expected_total);
    EXPECT_EQ(status["connections"].size(), 1u) << status.dump();
    EXPECT_GT(status["memory"].get<std::int64_t>(), 0);

    client.close();
    for (int i = 0; i < 200 && !status_of(*core)["connections"].empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(status_of(*core)["connections"].empty()) << "a closed connection leaves the list";
  }

  // Stop closes live connections and the listener.
  tcp::socket idle(io);
  idle.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Reading the method reply proves that the core has taken this connection; otherwise it might
  // still be waiting in the listen queue when stop_box runs.
  asio::write(idle, asio::buffer(std::vector<std::uint8_t>{5, 1, 0}));
  std::array<std::uint8_t, 2> method{};
  asio::read(idle, asio::buffer(method));
  EXPECT_EQ(core->stop_box(), 0);
  std::array<char, 1> rest{};
  std::error_code ec;
  idle.read_some(asio::buffer(rest), ec);
  EXPECT_TRUE(ec) << "the open connection is closed by stop";
  tcp::socket late(io);
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec) << "nothing listens after stop";
}

}  // namespace
