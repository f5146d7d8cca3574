/*
 * Pins the UDP key exchange down to its bytes: how a request is laid out, which responses yield
 * keys, and which error each malformed or refusing one gives. Expected datagrams are put together
 * by hand from small byte helpers, so encoder and parser are each checked against an independent
 * layout. The larger tests walk a table of cases and stream the label or input into the assertion,
 * which tells which row failed.
 */
#include "vpn/udp_protocol.hpp"

#include <gtest/gtest.h>

namespace {

using kestrune::vpn::ConnectionKeys;
using kestrune::vpn::parse_key_response;
using kestrune::vpn::UdpClientError;
using Bytes = std::vector<std::uint8_t>;
using Kind = UdpClientError::Kind;

// Big-endian: each cast keeps only the low byte of the shifted value, so 256 becomes 00 00 01 00.
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Two's complement of -2 in eight big-endian bytes; reading it in the wrong byte order or without
// its sign would not give the -2 that the success cases expect.
const Bytes id_minus_two = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};

TEST(UdpKeyRequest, EncodesTheExactDatagram) {
  auto datagram = kestrune::vpn::encode_key_request("tok", "KestruneApp/0.6.0 (windows; x86)");
  // Each text follows its own four-byte length and has no terminator. 32 is the length of the
  // identification text, so the two must change together.
  EXPECT_EQ(datagram, cat({{0x00, 0x01}, be32(3), text("tok"), be32(32), text("KestruneApp/0.6.0 (windows; x86)")}));
  EXPECT_EQ(kestrune::vpn::encode_key_request("", ""), cat({{0x00, 0x01}, be32(0), be32(0)}));
}

TEST(UdpKeyRequest, ClientIdentificationNamesTheVersionAndPlatform) {
  EXPECT_TRUE(kestrune::vpn::client_identification().starts_with("KestruneApp/0.6.0 ("));
  EXPECT_TRUE(kestrune::vpn::client_identification().ends_with(")"));
}

TEST(UdpKeyResponse, SuccessDatagramsYieldTheKeys) {
  struct Case {
    const char* what;
    Bytes datagram;
    ConnectionKeys keys;
  };
  // The shortest success is 17 bytes: 1 for the status, 8 for the id and 4 for each of two zero
  // lengths.
  const Case cases[] = {
      {"exactly 17 bytes with empty keys", cat({{0x00}, id_minus_two, be32(0), be32(0)}), {-2, "", ""}},
      {"keys and trailing bytes ignored",
       cat({{0x00}, id_minus_two, be32(3), text("abc"), be32(2), text("de"), {9, 9}}),
       {-2, "abc", "de"}},
      {"invalid UTF-8 is replaced", cat({{0x00}, id_minus_two, be32(1), {0xFF}, be32(0)}), {-2, "\xEF\xBF\xBD", ""}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_key_response(c.datagram);
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().display();
    EXPECT_EQ(*parsed, c.keys) << c.what;
  }
}

TEST(UdpKeyResponse, MalformedAndErrorDatagramsGiveTheirErrors) {
  struct Case {
    const char* what;
    Bytes datagram;
    UdpClientError error;
    std::string display;
  };
  // Status plus id make nine bytes, so three more give the 12-byte case and a four-byte length
  // gives the 13-byte one.
  const Bytes header = cat({{0x00}, id_minus_two});
  // Lengths near 2^32 catch a bounds check that adds in 32 bits: in the PSK case the text would
  // start at offset 18, and 18 + 0xFFFFFFFE wraps to 16, which seems to fit the 18-byte datagram.
  // In the error rows bytes 1 and 2 hold the code, so 01 00 reads as 256; code 0 gives Rejected, 3
  // and 256 give Unknown.
  const Case cases[] = {
      {"empty", {}, {Kind::Unknown, "Empty response"}, "未知错误: Empty response"},
      {"12 bytes", cat({header, {0, 0, 0}}), {Kind::Unknown, "Response too short"}, ""},
      {"13 bytes, K=0, no PSK length", cat({header, be32(0)}), {Kind::Unknown, "Response too short for key"}, ""},
      {"16 bytes, K=0, PSK length cut",
       cat({header, be32(0), {0, 0, 0}}),
       {Kind::Unknown, "Response too short for key"},
       ""},
      {"K near 2^32", cat({header, be32(0xFFFFFFFF), be32(0)}), {Kind::Unknown, "Response too short for key"}, ""},
      {"P near 2^32",
       cat({header, be32(1), text("k"), be32(0xFFFFFFFE)}),
       {Kind::Unknown, "Response too short for PSK"},
       ""},
      {"error of 6 bytes", {0x01, 0, 0, 0, 0, 0}, {Kind::Unknown, "Error response too short"}, ""},
      {"error of 7 bytes with M=5, code 0",
       cat({{0x01, 0x00, 0x00}, be32(5)}),
       {Kind::Rejected, "Unknown error", 0},
       "服务器拒绝: Unknown error"},
      {"error code 0 with message",
       cat({{0x01, 0x00, 0x00}, be32(4), text("nope")}),
       {Kind::Rejected, "nope", 0},
       "服务器拒绝: nope"},
      {"error code 3, token expired",
       cat({{0x01, 0x00, 0x03}, be32(13), text("token expired")}),
       {Kind::Unknown, "token expired", 3},
       "未知错误: token expired"},
      {"error M near 2^32",
       cat({{0x01, 0x01, 0x00}, be32(0xFFFFFFFF), text("x")}),
       {Kind::Unknown, "Unknown error", 256},
       ""},
      {"first byte 7", {0x07, 1, 2}, {Kind::Unknown, "Unknown response type: 7"}, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_key_response(c.datagram);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
    // An empty display means the text is not checked for this row, not that it should be empty.
    if (!c.display.empty()) {
      EXPECT_EQ(parsed.error().display(), c.display) << c.what;
    }
  }
}

TEST(UdpClientErrorText, NetworkAndTimeoutDisplayTheFixedTexts) {
  EXPECT_EQ((UdpClientError{Kind::Network, "Connection refused"}).display(), "网络错误: Connection refused");
  EXPECT_EQ((UdpClientError{Kind::Timeout, ""}).display(), "超时");
}

TEST(UdpClientErrorExpiry, OnlyTheServersOwnAnswerSaysTheSignInExpired) {
  // The kind outweighs the wording: "expired" counts in a Rejected error but not in a Timeout one.
  const std::pair<UdpClientError, bool> cases[] = {
      {{Kind::Rejected, "token expired"}, true},
      {{Kind::Unknown, "登录已过期"}, true},
      {{Kind::Rejected, "authentication required"}, true},
      {{Kind::Unknown, "403 Forbidden"}, true},
      {{Kind::Rejected, "server full"}, false},
      // The system's wording never ends a sign-in.
      {{Kind::Network, "certificate has expired"}, false},
      {{Kind::Network, "authentication failure"}, false},
      {{Kind::Timeout, "expired"}, false},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(kestrune::vpn::says_sign_in_expired(error), expected) << error.display();
  }
}

TEST(UdpDestination, AcceptsOnlyNumericSocketAddresses) {
  struct Case {
    std::string host;
    std::uint32_t port;
    bool valid;
  };
  // 65536 fits the 32-bit parameter but not a port, so it must be refused rather than cut down to
  // 0. An IPv6 host needs its brackets.
  const Case cases[] = {
      {"127.0.0.1", 40500, true},
      {"[::1]", 40500, true},
      {"10.0.0.1", 65535, true},
      {"localhost", 40500, false},
      {"::1", 40500, false},
      {"1.2.3", 1, false},
      {"1.2.3.4", 65536, false},
      {"", 1, false},
      {"1.2.3.4:5", 6, false},
      {" 1.2.3.4", 1, false},
      {"vpn.kestrune.example", 1, false},
  };
  for (const auto& c : cases) {
    auto parsed = kestrune::vpn::parse_destination(c.host, c.port);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.host << " " << c.port;
    if (!parsed) {
      EXPECT_EQ(parsed.error().kind, Kind::Unknown);
      EXPECT_TRUE(parsed.error().message.starts_with("Invalid address: ")) << parsed.error().message;
    }
  }
  EXPECT_EQ(kestrune::vpn::parse_destination("127.0.0.2", 40500)->port(), 40500);
}

}  // namespace
