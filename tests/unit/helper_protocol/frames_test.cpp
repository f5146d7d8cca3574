/*
 * Checks the helper's binary frames at each stage: encode writes them, FrameReader cuts a byte
 * stream into frames, and parse_request and parse_answer give a frame its meaning. Good messages
 * make the whole trip and must come back equal. Bad ones are put together by hand with raw(),
 * since encode starts from typed messages. A bad length is caught by the reader and ends the
 * stream, while a wrong version, kind or payload is found only by the parsers, so such frames
 * still pass through only_frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_protocol/frames.hpp"

namespace {

using namespace kestrune::helper;

// A frame as raw bytes: length, version, kind, payload.
std::string raw(std::uint8_t version, std::uint8_t kind, const std::string& payload) {
  std::string out;
  // The length counts the version and kind bytes but not its own four. The payload "{}" gives 4,
  // sent with the highest byte first as 00 00 00 04.
  const auto length = static_cast<std::uint32_t>(2 + payload.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  out.push_back(static_cast<char>(version));
  out.push_back(static_cast<char>(kind));
  return out + payload;
}

// Returns the first frame in the bytes. Without one it records a failure and returns an empty
// Frame, as ASSERT cannot be used in a function that returns a value.
Frame only_frame(const std::string& bytes) {
  FrameReader reader;
  reader.feed(bytes);
  auto frame = reader.next();
  EXPECT_TRUE(frame && *frame);
  return frame && *frame ? **frame : Frame{};
}

TEST(HelperFrames, EveryRequestAndAnswerSurvivesTheWire) {
  const std::vector<Request> requests = {
      {Call::SetConfig, R"({"inbounds":[{"type":"tun"}]})"},
      {Call::SetConfig, ""},
      {Call::StartBox, ""},
      {Call::StopBox, ""},
      {Call::GetMessage, ""},
      {Call::GetStatus, ""},
      {Call::GetVersion, ""},
  };
  for (const auto& request : requests) {
    auto parsed = parse_request(only_frame(encode(request)));
    ASSERT_TRUE(parsed) << static_cast<int>(request.call);
    EXPECT_EQ(*parsed, request);
  }
  // -2147483647 - 1 is the smallest 32-bit integer, written this way because 2147483648 does not
  // fit an int before the minus applies. A default Text and an empty one are both listed, since a
  // text frame carries a flag that marks a null text. The string with a NUL needs its length of 8,
  // or it would end after "with".
  const std::vector<Answer> answers = {
      answer::Ready{},
      answer::Ready{"Failed to load /x/libbox.so: no such file"},
      answer::Code{0},
      answer::Code{-2147483647 - 1},
      answer::Code{42},
      answer::Text{},
      answer::Text{""},
      answer::Text{std::string("with\0nul", 8)},
      answer::Refusal{ProtocolError::NotPermitted, "the helper serves only the user who started it"},
      answer::Refusal{ProtocolError::TooLarge, ""},
  };
  for (const auto& a : answers) {
    auto parsed = parse_answer(only_frame(encode(a)));
    ASSERT_TRUE(parsed) << a.index();
    EXPECT_EQ(*parsed, a);
  }
}

TEST(HelperFrames, RequestsThatCannotBeServedAreRefusedWithTheirCause) {
  struct Case {
    const char* what;
    std::string bytes;
    ProtocolError error;
  };
  // Kinds 1 to 6 are calls, so 0 and 7 are the nearest values outside. Of the calls, SetConfig has
  // a document, while a start or a status with even one byte of payload is malformed.
  const std::vector<Case> cases = {
      {"another protocol version", raw(2, 3, ""), ProtocolError::UnsupportedVersion},
      {"version zero", raw(0, 1, "{}"), ProtocolError::UnsupportedVersion},
      {"kind zero", raw(1, 0, ""), ProtocolError::UnknownCall},
      {"kind past the last call", raw(1, 7, ""), ProtocolError::UnknownCall},
      {"an answer kind sent as a request", raw(1, 0x82, ""), ProtocolError::UnknownCall},
      {"a start with a payload", raw(1, 2, "x"), ProtocolError::Malformed},
      {"a status with a payload", raw(1, 5, "{}"), ProtocolError::Malformed},
      {"a document with a NUL inside", raw(1, 1, std::string("{}\0{}", 5)), ProtocolError::Malformed},
  };
  for (const auto& c : cases) {
    auto parsed = parse_request(only_frame(c.bytes));
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
}

TEST(HelperFrames, AnswersThatDoNotFitTheirKindAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A code is exactly four bytes, so both neighbours, three and five, are tried. A text starts
  // with a flag byte that must be 0 or 1, and after 0, the null text, nothing may follow.
  const std::vector<Case> cases = {
      {"a code of three bytes", raw(1, 0x82, "abc")},
      {"a code of five bytes", raw(1, 0x82, "abcde")},
      {"a text without its flag", raw(1, 0x83, "")},
      {"a text flag of 2", raw(1, 0x83, "\2abc")},
      {"a null text with bytes after it", raw(1, 0x83, std::string("\0abc", 4))},
      {"a ready frame without its flag", raw(1, 0x81, "")},
      {"a refusal without its code", raw(1, 0x84, "")},
      {"a refusal with an unknown code", raw(1, 0x84, "\x63why")},
      {"a request kind as an answer", raw(1, 0x02, "")},
      {"another version", raw(9, 0x82, "abcd")},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_answer(only_frame(c.bytes))) << c.what;
}

TEST(HelperFrames, ReaderWaitsForWholeFramesHoweverTheBytesArrive) {
  const std::string stream = encode(Request{Call::SetConfig, "{\"a\":1}"}) + encode(Request{Call::StartBox, ""});
  FrameReader reader;
  std::vector<Frame> frames;
  // Feeding single bytes stops the reader at every possible place inside a frame. Each time it
  // must report that it is waiting, not an error, until the last byte completes the frame.
  for (char byte : stream) {
    reader.feed(std::string_view(&byte, 1));
    while (true) {
      auto frame = reader.next();
      ASSERT_TRUE(frame);
      if (!*frame) break;
      frames.push_back(**frame);
    }
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(parse_request(frames[0])->document, "{\"a\":1}");
  EXPECT_EQ(parse_request(frames[1])->call, Call::StartBox);
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(HelperFrames, LengthsOutsideTheLimitsEndTheStreamBeforeAnyPayloadIsHeld) {
  struct Case {
    const char* what;
    std::uint32_t length;
    ProtocolError error;
  };
  // As the length includes version and kind, it may run from 2 to 2 + max_payload_size. Only the
  // four length bytes are fed, so the reader has to decide before any payload arrives.
  const std::vector<Case> cases = {
      {"no room for version and kind", 0, ProtocolError::Malformed},
      {"only a version", 1, ProtocolError::Malformed},
      {"one byte above the limit", static_cast<std::uint32_t>(2 + max_payload_size + 1), ProtocolError::TooLarge},
      {"the largest length", 0xFFFFFFFFu, ProtocolError::TooLarge},
  };
  for (const auto& c : cases) {
    std::string header;
    for (int shift : {24, 16, 8, 0}) header.push_back(static_cast<char>((c.length >> shift) & 0xFF));
    FrameReader reader;
    reader.feed(header);
    auto first = reader.next();
    ASSERT_FALSE(first) << c.what;
    EXPECT_EQ(first.error(), c.error) << c.what;
    // Poisoned: what follows is not read as a frame.
    reader.feed(encode(Request{Call::StartBox, ""}));
    EXPECT_FALSE(reader.next()) << c.what;
    EXPECT_EQ(reader.buffered(), 0u) << c.what;
  }
}

TEST(HelperFrames, ADocumentAtTheLimitPassesAndTheEncoderNeverWritesPastIt) {
  // Exactly the limit must pass whole, so an off-by-one in the reader's check would show here.
  Request largest{Call::SetConfig, std::string(max_payload_size, 'x')};
  auto parsed = parse_request(only_frame(encode(largest)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->document.size(), max_payload_size);

  // The encoder cuts the ten surplus bytes without reporting it, so a caller that must not lose
  // text has to check the size beforehand.
  auto cut = encode(Request{Call::SetConfig, std::string(max_payload_size + 10, 'x')});
  EXPECT_EQ(cut.size(), frame_header_size + max_payload_size);
}

}  // namespace
