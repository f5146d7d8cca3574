/*
 * Tests the control protocol, in which each request and reply is one line of JSON, without any
 * socket. Encoders end a line with a newline and decoders take it without one, so the tests cut
 * the last byte in between; LineBuffer cuts a byte stream into such lines. decode_reply is also
 * given the verb, because a result does not say which command it answers. Tables cover the known
 * good and bad lines, and a seeded mutation loop adds inputs that the tables lack.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "control/protocol/control_protocol.hpp"
#include "control/protocol/line_buffer.hpp"

namespace {

using namespace kestrune::control;

TEST(ControlRequest, ReadsEveryCommandAndTheSecondStartsKnock) {
  struct Case {
    std::string line;
    Request expected;
  };
  // Key order does not matter, as the second case shows. The bare word "activate" is no JSON, yet
  // it decodes to the same Request as the show command, which is why the test compares requests
  // and not lines after encoding.
  const std::vector<Case> cases{
      {R"({"v":1,"cmd":"status"})", {Verb::Status, std::nullopt, false}},
      {R"({"cmd":"connect","v":1})", {Verb::Connect, std::nullopt, false}},
      {R"({"v":1,"cmd":"connect","server":"Singapore 1"})", {Verb::Connect, "Singapore 1", false}},
      {R"({"v":1,"cmd":"connect","server":"東京 1"})", {Verb::Connect, "東京 1", false}},
      {R"({"v":1,"cmd":"disconnect"})", {Verb::Disconnect, std::nullopt, false}},
      {R"({"v":1,"cmd":"servers","known_only":true})", {Verb::Servers, std::nullopt, true}},
      {R"({"v":1,"cmd":"show"})", {Verb::Show, std::nullopt, false}},
      {R"({"v":1,"cmd":"quit"})", {Verb::Quit, std::nullopt, false}},
      {"activate", {Verb::Show, std::nullopt, false}},
  };
  for (const auto& c : cases) {
    auto request = decode_request(c.line);
    ASSERT_TRUE(request) << c.line;
    EXPECT_EQ(*request, c.expected) << c.line;
    // What the command line writes reads back the same.
    auto line = encode_request(*request);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(decode_request(line.substr(0, line.size() - 1)), *request) << line;
  }
}

TEST(ControlRequest, RefusesWhatIsNotExactlyARequest) {
  struct Case {
    std::string line;
    RequestError error;
  };
  // The expected errors separate the stages: a line that is no proper object with v and cmd is
  // Malformed, then come the version, the command and its arguments. The version must be the
  // integer 1, so "1" and 1.0 are unsupported and not malformed. Command names are case-sensitive.
  // A server name may be neither empty nor 257 bytes long, and an argument that belongs to another
  // command is refused, not ignored.
  const std::vector<Case> cases{
      {"", RequestError::Malformed},
      {"activate ", RequestError::Malformed},
      {"null", RequestError::Malformed},
      {"[]", RequestError::Malformed},
      {R"({"v":1})", RequestError::Malformed},
      {R"({"cmd":"status"})", RequestError::Malformed},
      {R"({"v":1,"cmd":7})", RequestError::Malformed},
      {R"({"v":1,"cmd":"status","cmd":"quit"})", RequestError::Malformed},  // repeated key
      {"{\"v\":1,\"cmd\":\"st\xff\"}", RequestError::Malformed},            // not UTF-8
      {R"({"v":1,"cmd":"status")", RequestError::Malformed},
      {std::string(20, '[') + std::string(20, ']'), RequestError::Malformed},  // too deep
      {R"({"v":2,"cmd":"status"})", RequestError::UnsupportedVersion},
      {R"({"v":"1","cmd":"status"})", RequestError::UnsupportedVersion},
      {R"({"v":1.0,"cmd":"status"})", RequestError::UnsupportedVersion},
      {R"({"v":1,"cmd":"reboot"})", RequestError::UnknownCommand},
      {R"({"v":1,"cmd":"Status"})", RequestError::UnknownCommand},
      {R"({"v":1,"cmd":"status","server":"x"})", RequestError::InvalidArguments},
      {R"({"v":1,"cmd":"connect","server":7})", RequestError::InvalidArguments},
      {R"({"v":1,"cmd":"connect","server":""})", RequestError::InvalidArguments},
      {R"({"v":1,"cmd":"connect","server":")" + std::string(257, 'a') + R"("})", RequestError::InvalidArguments},
      {R"({"v":1,"cmd":"connect","force":true})", RequestError::InvalidArguments},
      {R"({"v":1,"cmd":"servers","known_only":1})", RequestError::InvalidArguments},
      {R"({"v":1,"cmd":"status","known_only":true})", RequestError::InvalidArguments},
  };
  for (const auto& c : cases) {
    auto request = decode_request(c.line);
    ASSERT_FALSE(request) << c.line;
    EXPECT_EQ(request.error(), c.error) << c.line;
  }
}

TEST(ControlReply, EveryResultAndFailureReadsBackTheSame) {
  // The server is left empty while the error is filled, so an optional field is tested both absent
  // and present.
  Status status{
      .signed_in = true,
      .user = "demo",
      .state = TunnelState::Error,
      .server = std::nullopt,
      .selected = "Singapore 1",
      .error = "超时",
      .mode = RoutingMode::Global,
      .proxy = {false, true, 1080},
      .traffic = {1536, 10485760, 3},
  };
  // The second entry leaves four optional fields empty; they must come back empty, not as 0 or as
  // an empty string.
  ServerList list{
      {ServerEntry{"Tokyo 1", 3, "Tokyo", "Japan", 86, false, 1, false, true},
       ServerEntry{"Seoul 1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, 4, true, false}}};
  const std::vector<std::pair<Verb, Reply>> cases{
      {Verb::Status, status},
      {Verb::Connect, Status{}},
      {Verb::Servers, list},
      {Verb::Servers, ServerList{}},
      {Verb::Show, Shown{"http://127.0.0.1:1/?token=t"}},
      {Verb::Show, Shown{}},
      {Verb::Quit, Ended{}},
      {Verb::Connect, Failure{FailureCode::UnknownServer, "singapur", {"Singapore 1", "Singapore 2"}, std::nullopt}},
      {Verb::Connect, Failure{FailureCode::ServerLocked, "Seoul 1", {}, 4}},
  };
  for (const auto& [verb, reply] : cases) {
    auto line = encode_reply(reply);
    // The first newline must also be the last byte, because one inside the text would make the
    // receiver cut a single reply into two lines.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    auto decoded = decode_reply(line.substr(0, line.size() - 1), verb);
    ASSERT_TRUE(decoded) << line;
    EXPECT_EQ(*decoded, reply) << line;
  }
}

TEST(ControlReply, BrokenTextFromOutsideStillMakesOneReadableLine) {
  // A core message may hold bytes that are no UTF-8, or a line break.
  Status status;
  status.state = TunnelState::Error;
  status.error = std::string("bad \xff byte\nsecond line");
  auto line = encode_reply(status);
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  auto decoded = decode_reply(line.substr(0, line.size() - 1), Verb::Status);
  ASSERT_TRUE(decoded);
  // Nothing is asked of the broken byte itself. Finding the text after the line break shows that
  // the message was neither dropped nor cut there.
  EXPECT_NE(std::get<Status>(*decoded).error->find("second line"), std::string::npos);
}

TEST(ControlReply, RefusesAnswersOfTheWrongShape) {
  // Replies are read as strictly as requests: a missing result, a wrong type, an unknown error
  // code, a negative plan or an unexpected key makes the whole reply unreadable instead of leaving
  // a field at its default.
  const std::vector<std::pair<Verb, std::string>> cases{
      {Verb::Status, R"({"ok":true})"},
      {Verb::Status, R"({"ok":true,"result":{}})"},
      {Verb::Status, R"({"ok":"yes","result":{}})"},
      {Verb::Servers, R"({"ok":true,"result":{"servers":{}}})"},
      {Verb::Servers, R"({"ok":true,"result":{"servers":[{"name":"a"}]}})"},
      {Verb::Show, R"({"ok":true,"result":{"url":5}})"},
      {Verb::Quit, R"({"ok":true,"result":{"x":1}})"},
      {Verb::Quit, R"({"ok":false,"error":{"code":"nonsense","message":"","candidates":[],"plan":null}})"},
      {Verb::Quit, R"({"ok":false,"error":{"code":"failed","message":"","candidates":[1],"plan":null}})"},
      {Verb::Quit, R"({"ok":false,"error":{"code":"failed","message":"","candidates":[],"plan":-1}})"},
      {Verb::Quit, R"({"ok":false,"error":{"code":"failed","message":"","candidates":[],"plan":null},"x":1})"},
  };
  for (const auto& [verb, line] : cases) EXPECT_FALSE(decode_reply(line, verb)) << line;
  // A status reply where a server list was asked for is no answer either.
  EXPECT_FALSE(decode_reply(encode_reply(Status{}), Verb::Servers));
}

// Bounded fuzzing: mutated requests and replies and random bytes never crash a decoder, and
// whatever a decoder accepts encodes back to a line it accepts again.
TEST(ControlProtocol, MutatedAndRandomLinesNeverCrashTheDecoders) {
  // A fixed seed repeats the same rounds on each run, so a failure can be reproduced;
  // uniform_int_distribution may still give other values under another standard library.
  std::mt19937 rng(20261215);
  const std::vector<std::string> seeds{
      R"({"v":1,"cmd":"connect","server":"Singapore 1"})",
      R"({"v":1,"cmd":"servers","known_only":true})",
      encode_reply(Status{}),
      encode_reply(ServerList{{ServerEntry{"Tokyo 1", 3, "Tokyo", "Japan", 86, false, 1, false, true}}}),
      encode_reply(Failure{FailureCode::UnknownServer, "x", {"y"}, std::nullopt}),
  };
  // Mostly JSON punctuation and the letters of true, false and null, so that edits stay close to
  // what the parser reacts to. \xff never occurs in UTF-8, while \xc3 and \x80 are two halves that
  // are invalid when they stand alone.
  const std::string alphabet = "{}[]\":,\\01-9eE.+ntrufalsv\xff\xc3\x80 ";
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    // Every fourth round uses 0 to 64 random bytes. The other 15000 rounds start from a good line,
    // since pure noise would seldom get past the first checks.
    if (round % 4 == 0) {
      std::uniform_int_distribution<int> length(0, 64);
      for (int i = length(rng); i > 0; --i) line += static_cast<char>(rng() & 0xFF);
    } else {
      line = seeds[rng() % seeds.size()];
      // Makes one to four edits. An erase can empty the line, and the loop must then stop, because
      // rng() % line.size() would divide by zero.
      for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !line.empty(); --edits) {
        auto at = rng() % line.size();
        switch (rng() % 3) {
          case 0:
            line[at] = alphabet[rng() % alphabet.size()];
            break;
          case 1:
            // erase() limits the count to what is left, so removing three bytes at the last
            // position is fine.
            line.erase(at, 1 + rng() % 3);
            break;
          default:
            line.insert(at, 1, alphabet[rng() % alphabet.size()]);
        }
      }
    }
    // The accepted line may differ from its re-encoding, for example in key order, so the decoded
    // values are compared and not the text.
    if (auto request = decode_request(line)) {
      auto again = encode_request(*request);
      EXPECT_EQ(decode_request(again.substr(0, again.size() - 1)), *request) << line;
    }
    for (auto verb : {Verb::Status, Verb::Servers, Verb::Show, Verb::Quit}) {
      if (auto reply = decode_reply(line, verb)) {
        auto again = encode_reply(*reply);
        EXPECT_EQ(decode_reply(again.substr(0, again.size() - 1), verb), *reply) << line;
      }
    }
  }
}

TEST(LineBuffer, CutsLinesAcrossChunksAndSpendsItselfOnAnOverlongLine) {
  LineBuffer lines(8);
  EXPECT_TRUE(lines.append("ab"));
  EXPECT_FALSE(lines.next_line());
  // With "ab" already held this makes ten bytes, more than the limit of 8, and it is still
  // accepted: the limit applies to a line, not to the buffer. The chunk completes "abc", adds "de"
  // and an empty line, and leaves "f" waiting.
  EXPECT_TRUE(lines.append("c\nde\n\nf"));
  EXPECT_EQ(lines.next_line(), "abc");
  EXPECT_EQ(lines.next_line(), "de");
  EXPECT_EQ(lines.next_line(), "");
  EXPECT_FALSE(lines.next_line());
  // The waiting "f" and these seven characters make exactly 8, the longest line allowed; the
  // newline does not count.
  EXPECT_TRUE(lines.append("2345678\n"));
  EXPECT_EQ(lines.next_line(), "f2345678");

  // Too long whether it arrives finished, in the middle of a chunk, or unfinished.
  for (std::string chunk : {"123456789\n", "a\n123456789\nb\n", "123456789"}) {
    // Nine characters are one too many. In the second chunk "a" was complete before the long line,
    // yet it is not handed out either, and the buffer refuses all later input, even a short "ok".
    LineBuffer bounded(8);
    EXPECT_FALSE(bounded.append(chunk)) << chunk;
    EXPECT_TRUE(bounded.overflowed());
    EXPECT_FALSE(bounded.next_line());
    EXPECT_FALSE(bounded.append("ok\n"));
  }
}

}  // namespace
