/*
 * Covers the path of a message from the web page into the application and back. decode_command
 * turns text into a command or into an error that keeps the id where it can be read; the bridge
 * runs the command, returns a reply as JSON text, and sends state changes to the attached views as
 * patches. The first tests use the decoder alone, the others a real App on an event loop that
 * end_turn runs by hand. The last one sends thousands of damaged messages through the same path
 * and checks that a refusal has no side effects.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "platform/testing/scripted_window.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_protocol.hpp"

namespace {

using namespace kestrune;
using app::CommandError;
using nlohmann::json;
using shell::decode_command;

TEST(CommandDecoder, ReadsWellFormedCommands) {
  auto full = decode_command(R"({"type":"cmd","id":7,"name":"router.navigate","args":{"path":"/servers"}})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->id, 7u);
  EXPECT_EQ(full->name, "router.navigate");
  EXPECT_EQ(full->args, json({{"path", "/servers"}}));

  auto bare = decode_command(R"({"name":"window.minimize","type":"cmd"})");
  ASSERT_TRUE(bare.has_value());
  // The id is optional and missing args become an empty object, so command handlers need not deal
  // with absent arguments.
  EXPECT_FALSE(bare->id.has_value());
  EXPECT_EQ(bare->args, json::object());

  // This is 2^53 - 1, the largest integer up to which a JavaScript number is exact; one more is
  // refused in the next test, as the page could not match the reply reliably.
  auto largest = decode_command(R"({"type":"cmd","id":9007199254740991,"name":"a.b","args":{}})");
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->id, 9007199254740991u);
}

TEST(CommandDecoder, RefusesMalformedMessagesKeepingTheIdWhenItIsReadable) {
  struct Case {
    std::string text;
    CommandError error;
    std::optional<std::uint64_t> id;
  };
  // Well-formed JSON, refused for its 40 nested arrays alone.
  std::string deep =
      R"({"type":"cmd","id":1,"name":"a.b","args":{"x":)" + std::string(40, '[') + std::string(40, ']') + "}}";
  // Also well formed, but the 307,200 characters of x exceed the accepted size. As with the
  // nesting, the id is not reported.
  std::string huge = R"({"type":"cmd","id":1,"name":"a.b","args":{"x":")" + std::string(300 * 1024, 'x') + "\"}}";
  // The expected id follows how far decoding gets. A text that fails as JSON, including one with a
  // repeated key, yields none, nor does an id that is negative, fractional, a string or too large.
  // Once the id is valid, a wrong type, a missing name or an extra key still reports it. A name
  // must be two lower-case parts joined by a dot, otherwise the command is unknown, and args must
  // be an object when present.
  const Case cases[] = {
      {"", CommandError::MalformedMessage, std::nullopt},
      {"not json", CommandError::MalformedMessage, std::nullopt},
      {R"({"type":"cmd","id":1,"name":"a.b")", CommandError::MalformedMessage, std::nullopt},
      {R"([{"type":"cmd"}])", CommandError::MalformedMessage, std::nullopt},
      {R"("cmd")", CommandError::MalformedMessage, std::nullopt},
      {R"({"type":"state","id":2,"name":"a.b"})", CommandError::MalformedMessage, 2},
      {R"({"id":2,"name":"a.b"})", CommandError::MalformedMessage, 2},
      {R"({"type":"cmd","id":2})", CommandError::MalformedMessage, 2},
      {R"({"type":"cmd","id":2,"name":5})", CommandError::MalformedMessage, 2},
      {R"({"type":"cmd","id":2,"name":"a.b","extra":1})", CommandError::MalformedMessage, 2},
      {R"({"type":"cmd","id":2,"name":"a.b","name":"c.d"})", CommandError::MalformedMessage, std::nullopt},
      {R"({"type":"cmd","id":2,"name":"a.b","args":{"k":1,"k":2}})", CommandError::MalformedMessage, std::nullopt},
      {R"({"type":"cmd","id":-1,"name":"a.b"})", CommandError::MalformedMessage, std::nullopt},
      {R"({"type":"cmd","id":1.5,"name":"a.b"})", CommandError::MalformedMessage, std::nullopt},
      {R"({"type":"cmd","id":"3","name":"a.b"})", CommandError::MalformedMessage, std::nullopt},
      {R"({"type":"cmd","id":9007199254740992,"name":"a.b"})", CommandError::MalformedMessage, std::nullopt},
      {R"({"type":"cmd","id":3,"name":"navigate"})", CommandError::UnknownCommand, 3},
      {R"({"type":"cmd","id":3,"name":"Router.Navigate"})", CommandError::UnknownCommand, 3},
      {R"({"type":"cmd","id":3,"name":"a.b.c"})", CommandError::UnknownCommand, 3},
      {R"({"type":"cmd","id":3,"name":".b"})", CommandError::UnknownCommand, 3},
      {R"({"type":"cmd","id":3,"name":"a.b","args":[1]})", CommandError::InvalidArguments, 3},
      {R"({"type":"cmd","id":3,"name":"a.b","args":null})", CommandError::InvalidArguments, 3},
      {"{\"type\":\"cmd\",\"id\":4,\"name\":\"a.b\",\"args\":{\"x\":\"\xff\xfe\"}}", CommandError::MalformedMessage,
       std::nullopt},
      {deep, CommandError::MalformedMessage, std::nullopt},
      {huge, CommandError::MalformedMessage, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = decode_command(c.text);
    // Cut to 120 characters so that the huge case does not flood the output.
    ASSERT_FALSE(result.has_value()) << c.text.substr(0, 120);
    EXPECT_EQ(result.error().error, c.error) << c.text.substr(0, 120);
    EXPECT_EQ(result.error().id, c.id) << c.text.substr(0, 120);
  }
}

struct BridgeFixture : ::testing::Test {
  asio::io_context io;
  asio::thread_pool pool{1};
  platform::testing::ScriptedWindow window;
  std::shared_ptr<app::MemorySettings> settings = std::make_shared<app::MemorySettings>();
  std::unique_ptr<app::App> core;
  std::unique_ptr<shell::Bridge> bridge;

  void SetUp() override {
    core = std::make_unique<app::App>(app::AppConfig{.app = io.get_executor(),
                                                     .pool = pool.get_executor(),
                                                     .load_settings = [this] { return settings; },
                                                     .window = &window,
                                                     .texts_for = {},
                                                     .pages = {}});
    bridge = std::make_unique<shell::Bridge>(core->store(), core->commands());
    // Runs what the construction may have queued, so that each test starts from a quiet loop.
    end_turn();
  }
  void TearDown() override {
    // The bridge uses the store and commands inside core, so it goes first. The pool is joined
    // last, which lets its thread finish before the fixture's members are destroyed.
    bridge.reset();
    core.reset();
    pool.join();
  }
  void end_turn() {
    // Runs the handlers that are ready without waiting for more. A context that runs out of work
    // stops, so the restart is needed for the next turn to run anything.
    io.poll();
    io.restart();
  }
};

TEST_F(BridgeFixture, AViewGetsTheWholeStateFirstThenOnlyPatches) {
  std::vector<json> first, second;
  auto a = bridge->attach([&](const std::string& m) { first.push_back(json::parse(m)); });
  bridge->attach([&](const std::string& m) { second.push_back(json::parse(m)); });
  // The full state arrives during attach itself, before the loop has turned.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["type"], "state");
  EXPECT_EQ(first[0]["patch"], core->store().whole_state());

  auto reply =
      json::parse(bridge->handle(R"({"type":"cmd","id":11,"name":"settings.set_theme","args":{"theme":"Light"}})"));
  EXPECT_EQ(reply, json({{"type", "reply"}, {"id", 11}, {"ok", true}}));
  end_turn();
  ASSERT_EQ(first.size(), 2u);
  // The patch holds the changed key alone, not the whole state.
  EXPECT_EQ(first[1], json({{"type", "state"}, {"patch", {{"theme", "Light"}}}}));
  EXPECT_EQ(second.back(), first[1]);

  bridge->detach(a);
  // Without an id the command is still carried out.
  bridge->handle(R"({"type":"cmd","name":"settings.set_theme","args":{"theme":"Dark"}})");
  end_turn();
  EXPECT_EQ(first.size(), 2u);
  // The second view has the full state, Light and Dark; the detached one stopped after Light.
  EXPECT_EQ(second.size(), 3u);
}

TEST_F(BridgeFixture, RefusedCommandsGetAnErrorReply) {
  // Well formed, so it passes the decoder and is refused because this App has no such command; the
  // next one is found but rejects its path. Both replies carry the id.
  EXPECT_EQ(json::parse(bridge->handle(R"({"type":"cmd","id":5,"name":"vpn.connect","args":{}})")),
            json({{"type", "reply"}, {"id", 5}, {"ok", false}, {"error", "unknown command"}}));
  EXPECT_EQ(json::parse(bridge->handle(R"({"type":"cmd","id":6,"name":"router.navigate","args":{"path":"/x"}})")),
            json({{"type", "reply"}, {"id", 6}, {"ok", false}, {"error", "unknown route"}}));
  // With no readable id the reply leaves the key out instead of sending null.
  EXPECT_EQ(json::parse(bridge->handle("{")), json({{"type", "reply"}, {"ok", false}, {"error", "malformed message"}}));
}

// Bounded fuzzing of the decoder through the whole bridge: mutated and random messages never
// crash (the suite runs under ASan/UBSan), always get a reply, and a refused one changes nothing.
TEST_F(BridgeFixture, GarbageNeverCrashesAndRefusedMessagesChangeNothing) {
  const std::vector<std::string> seeds = {
      R"({"type":"cmd","id":1,"name":"router.navigate","args":{"path":"/servers"}})",
      R"({"type":"cmd","id":2,"name":"settings.set_theme","args":{"theme":"Light"}})",
      R"({"type":"cmd","id":3,"name":"window.minimize","args":{}})",
      R"({"type":"cmd","id":4,"name":"window.close"})",
      R"({"type":"cmd","id":5,"name":"router.navigate","args":{"path":"/login?x=[1,{\"a\":null}]#\u00e9"}})",
  };
  // A fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20261214);
  // Gives 0 to n - 1. n must not be zero, as n - 1 would wrap to the largest value; hence the
  // checks for empty text and the added ones below.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // JSON punctuation, digits and the letters of its literals make near misses likely. The tail
  // adds control characters, the two bytes of é, which can be split, and 0xff, which is never
  // valid in UTF-8.
  const std::string alphabet = "{}[]\":,.0123456789-+eE truefalsnul\\/u\x01\x7f\xc3\xa9\xff";

  std::vector<std::string> published;
  bridge->attach([&](const std::string& m) { published.push_back(m); });
  int refused = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = seeds[pick(seeds.size())];
    auto mutations = 1 + pick(4);
    for (std::size_t m = 0; m < mutations; ++m) {
      // The five changes are replacing a byte, inserting one, erasing up to four, cutting the end
      // off and splicing in up to 39 bytes of another seed. Up to four are stacked on one text.
      switch (pick(5)) {
        case 0:
          if (!text.empty()) text[pick(text.size())] = alphabet[pick(alphabet.size())];
          break;
        case 1:
          text.insert(text.begin() + static_cast<long>(pick(text.size() + 1)), alphabet[pick(alphabet.size())]);
          break;
        case 2:
          if (!text.empty()) text.erase(pick(text.size()), 1 + pick(4));
          break;
        case 3:
          text.resize(pick(text.size() + 1));
          break;
        default: {
          auto at = pick(text.size() + 1);
          text.insert(at, seeds[pick(seeds.size())].substr(0, pick(40)));
        }
      }
    }
    // Every tenth round, 500 in all, throws the mutated text away for 0 to 63 random bytes.
    if (round % 10 == 0) {  // plain noise too
      text.clear();
      for (std::size_t i = pick(64); i > 0; --i) text.push_back(static_cast<char>(pick(256)));
    }

    // Taken before the message so that a refusal can be compared with the state, window calls,
    // saves and patches as they were.
    auto before = core->store().whole_state();
    auto window_calls = window.calls.size();
    auto saves = settings->saves();
    published.clear();
    // Without exceptions a bad reply becomes a discarded value, and the check below can print the
    // text that caused it.
    auto reply = json::parse(bridge->handle(text), nullptr, false);
    // The loop turns before the checks, so an effect that was only queued is caught too.
    end_turn();
    ASSERT_FALSE(reply.is_discarded()) << text;
    ASSERT_EQ(reply["type"], "reply");
    // Some mutations leave a valid command, such as one with only its id digit changed, and those
    // may change the state.
    if (reply["ok"] == true) continue;
    ++refused;
    ASSERT_EQ(core->store().whole_state(), before) << text;
    ASSERT_TRUE(published.empty()) << text;
    ASSERT_EQ(window.calls.size(), window_calls) << text;
    ASSERT_EQ(settings->saves(), saves) << text;
  }
  // Keeps the test meaningful: if most messages were accepted, the checks above would rarely run.
  EXPECT_GT(refused, 4000);
}

}  // namespace
