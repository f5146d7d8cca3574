/*
 * Exercises the command line's parser, its text output and the arguments for starting the client,
 * with fixed inputs and no running client. Arguments go through parse() and end as an Invocation
 * or a UsageError; wait_limit then turns an invocation into a time limit. The output tests compare
 * whole strings, so a change of wording, padding or unit breaks them.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_args.hpp"
#include "cli/cli_output.hpp"
#include "cli/launcher.hpp"
#include "i18n/quantities.hpp"

namespace {

using namespace kestrune::cli;
using kestrune::control::Verb;

// Lets a test write its arguments as a braced list. The views point at string literals, so they
// stay valid after the vector is gone.
std::expected<Invocation, UsageError> parse(Verb verb, std::vector<std::string_view> args) {
  return parse_invocation(verb, args);
}

TEST(CliArguments, ReadsOptionsAndTheServerName) {
  // The server name sits between options, so the order is free; "5" is taken as the value of
  // --timeout and does not count as the name.
  auto connect = parse(Verb::Connect, {"--timeout", "5", "Singapore 1", "--json", "--start"});
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->server, "Singapore 1");
  EXPECT_TRUE(connect->json && connect->start);
  EXPECT_EQ(wait_limit(*connect), std::chrono::seconds(5));

  // After "--" a name may start with a dash.
  auto dashed = parse(Verb::Connect, {"--", "-odd"});
  ASSERT_TRUE(dashed);
  EXPECT_EQ(dashed->server, "-odd");

  auto names = parse(Verb::Servers, {"--names", "--timeout=9"});
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->names);
  EXPECT_EQ(wait_limit(*names), std::chrono::seconds(9));
  // Without --timeout the limit depends on the verb: 30 s for a status, 60 s for a connect.
  EXPECT_EQ(wait_limit(*parse(Verb::Status, {})), std::chrono::seconds(30));
  EXPECT_EQ(wait_limit(*parse(Verb::Connect, {})), std::chrono::seconds(60));
  EXPECT_TRUE(parse(Verb::Quit, {"-h"})->help);
}

TEST(CliArguments, RefusesWhatTheSubcommandDoesNotTake) {
  struct Case {
    Verb verb;
    std::vector<std::string_view> args;
    Text error;
  };
  // A status takes no name and a connect takes one, so "b" is the extra argument. A timeout needs
  // a value in whole seconds; 0 and 3601 both fall outside its range.
  const std::vector<Case> cases{
      {Verb::Status, {"Tokyo 1"}, Text::extra_argument},        {Verb::Connect, {"a", "b"}, Text::extra_argument},
      {Verb::Status, {"--start"}, Text::unknown_option},        {Verb::Connect, {"--names"}, Text::unknown_option},
      {Verb::Disconnect, {"-x"}, Text::unknown_option},         {Verb::Connect, {"--timeout"}, Text::bad_timeout},
      {Verb::Connect, {"--timeout", "0"}, Text::bad_timeout},   {Verb::Connect, {"--timeout=3601"}, Text::bad_timeout},
      {Verb::Connect, {"--timeout", "1.5"}, Text::bad_timeout}, {Verb::Connect, {"--timeout", "-1"}, Text::bad_timeout},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.verb, c.args);
    // args.front() labels a failure, so every case needs at least one argument.
    ASSERT_FALSE(parsed) << c.args.front();
    EXPECT_EQ(parsed.error().text, c.error) << c.args.front();
  }
  EXPECT_FALSE(subcommand("--serve-ui"));
  EXPECT_FALSE(subcommand("help"));
  EXPECT_EQ(subcommand("servers"), Verb::Servers);
}

TEST(CliOutput, StatusAndServersReadAsTheWindowSaysThem) {
  kestrune::control::Status status{.signed_in = true,
                                   .user = "demo",
                                   .state = kestrune::control::TunnelState::Connected,
                                   .server = "Singapore 1",
                                   .selected = "Singapore 1",
                                   .error = std::nullopt,
                                   .mode = kestrune::control::RoutingMode::Smart,
                                   .proxy = {true, true, 1080},
                                   .traffic = {1536, 10485760, 3}};
  // Units step by 1024: 1536 / 1024 gives 1.50 KB, and 10485760 is 10 * 1024 * 1024, hence 10.00
  // MB.
  EXPECT_EQ(
      render_status(status, kestrune::i18n::Language::En),
      "Signed in as demo\nTunnel: Connected — Singapore 1\nServer: Singapore 1\nMode: Smart\n"
      "Proxy: system proxy (TUN) + HTTP/SOCKS5 on port 1080\nTraffic: up 1.50 KB, down 10.00 MB, 3 connections\n");
  kestrune::control::ServerList list{{{"東京 1", 1, "東京", "日本", 23, false, 1, false, true},
                                      {"Seoul 1", 2, "Seoul", "Korea", std::nullopt, true, 4, true, false}}};
  // Columns are padded by display width, not by bytes or characters: "東京 1" fills six cells and
  // gets three spaces, "Seoul 1" fills seven and gets two.
  EXPECT_EQ(render_servers(list, kestrune::i18n::Language::En),
            "  Name     City   Latency  Plan\n"
            "* 東京 1   東京   23 ms    Free\n"
            "  Seoul 1  Seoul  timeout  Ultimate (locked)\n");
  EXPECT_EQ(kestrune::i18n::format_bytes(1023), "1023 B");
}

TEST(CliLauncher, AStartedClientIsHiddenWithADisplayAndInTheBrowserModeWithout) {
  EXPECT_EQ(start_arguments(true), std::vector<std::string>{"--hidden"});
  EXPECT_EQ(start_arguments(false), std::vector<std::string>{"--serve-ui"});
}

}  // namespace
