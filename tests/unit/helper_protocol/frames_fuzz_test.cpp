/*
 * Damages valid helper streams for 20000 rounds and feeds them piecewise to a FrameReader. Each
 * frame that comes out is tried both as a request and as an answer, and what parses must encode to
 * the same bytes. A reader error ends the round, and after each piece the bytes still held must
 * fit into one frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "helper_protocol/frames.hpp"

namespace {

using namespace kestrune::helper;

// A bounded mutation loop over whole streams, fed in random pieces from buffers of exactly their
// own size, so a read past the bytes given trips the address sanitizer. Whatever decodes must
// encode back to the same frame bytes.
TEST(HelperFramesFuzz, DecoderNeverCrashesAndWhatItAcceptsRoundTrips) {
  const std::vector<std::string> seeds = {
      encode(Request{Call::SetConfig, R"({"inbounds":[{"type":"tun","address":["172.19.0.1/30"]}]})"}),
      encode(Request{Call::StartBox, ""}) + encode(Request{Call::GetStatus, ""}),
      encode(Answer(answer::Text{"{\"uploadTotal\":1}"})) + encode(Answer(answer::Code{7})),
      encode(Answer(answer::Refusal{ProtocolError::Malformed, "x"})) + encode(Answer(answer::Ready{"e"})),
  };
  std::mt19937 rng(20261215);
  // The bound is inclusive: pick(3) has four outcomes, and an index needs size() - 1, which would
  // wrap around for an empty string, hence the empty() checks below.
  auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound)(rng); };
  for (int round = 0; round < 20000; ++round) {
    std::string input = seeds[pick(seeds.size() - 1)];
    const auto mutations = pick(5);
    for (std::size_t m = 0; m < mutations; ++m) {
      switch (pick(3)) {
        case 0:
          if (!input.empty()) input[pick(input.size() - 1)] = static_cast<char>(pick(255));
          break;
        case 1:
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size())), static_cast<char>(pick(255)));
          break;
        case 2:
          if (!input.empty()) input.resize(pick(input.size() - 1));
          break;
        default:
          input += seeds[pick(seeds.size() - 1)];
      }
    }
    FrameReader reader;
    std::size_t at = 0;
    bool ended = false;
    while (at < input.size() && !ended) {
      // Pieces hold 1 to 41 bytes, never 0, so the loop always moves on.
      const std::size_t size = std::min(input.size() - at, 1 + pick(40));
      auto piece = std::make_unique<char[]>(size);
      std::copy_n(input.data() + at, size, piece.get());
      reader.feed(std::string_view(piece.get(), size));
      at += size;
      for (;;) {
        // next() has three outcomes: an error ends the stream, an empty optional asks for more
        // bytes, and a frame is checked before the next one is fetched.
        auto frame = reader.next();
        if (!frame) {
          ended = true;
          break;
        }
        if (!*frame) break;
        const Frame& f = **frame;
        if (auto request = parse_request(f)) {
          ASSERT_EQ(encode(*request), encode_frame(f.kind, f.payload));
        }
        if (auto answer = parse_answer(f)) {
          ASSERT_EQ(encode(*answer), encode_frame(f.kind, f.payload));
        }
      }
      ASSERT_LE(reader.buffered(), frame_header_size + max_payload_size);
    }
  }
}

}  // namespace
