#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kestrune::helper {

// One frame on the stream: a 4-byte big-endian length of what follows, the protocol version,
// the kind, then the payload. Both sides refuse a length above the limit before buffering it.
inline constexpr std::uint8_t protocol_version = 1;
inline constexpr std::size_t frame_header_size = 6;
inline constexpr std::size_t max_payload_size = 1024 * 1024;

// Client to helper: the six calls of the tunnel core.
enum class Call : std::uint8_t { SetConfig = 1, StartBox, StopBox, GetMessage, GetStatus, GetVersion };

// Helper to client.
enum class AnswerKind : std::uint8_t { Ready = 0x81, Code, Text, Refusal };

// Why a frame or a request was refused; one code per cause so each side can say which.
enum class ProtocolError : std::uint8_t {
  Malformed = 1,       // bad length, a payload that does not fit its kind
  UnknownCall,         // a kind this side does not serve
  TooLarge,            // a length above the limit
  UnsupportedVersion,  // another protocol version
  NotPermitted,        // the peer is not the user who started the helper
};

std::string_view describe(ProtocolError error);

struct Frame {
  std::uint8_t version = protocol_version;
  std::uint8_t kind = 0;
  std::string payload;
};

struct Request {
  Call call = Call::GetVersion;
  std::string document;  // SetConfig only
  bool operator==(const Request&) const = default;
};

namespace answer {
// The first frame of a helper: its core loaded, or the load error text.
struct Ready {
  std::optional<std::string> load_error;
  bool operator==(const Ready&) const = default;
};
struct Code {
  std::int32_t value = 0;
  bool operator==(const Code&) const = default;
};
// A text of the core; null stays apart from empty.
struct Text {
  std::optional<std::string> value;
  bool operator==(const Text&) const = default;
};
struct Refusal {
  ProtocolError error = ProtocolError::Malformed;
  std::string detail;
  bool operator==(const Refusal&) const = default;
};
}  // namespace answer
using Answer = std::variant<answer::Ready, answer::Code, answer::Text, answer::Refusal>;

// The bytes of one frame. A payload above the limit is the caller's fault: it is cut to the limit.
std::string encode_frame(std::uint8_t kind, std::string_view payload);
std::string encode(const Request& request);
std::string encode(const Answer& answer);

// The meaning of a whole frame.
std::expected<Request, ProtocolError> parse_request(const Frame& frame);
std::expected<Answer, ProtocolError> parse_answer(const Frame& frame);

// Cuts a byte stream into frames. A length outside the limits poisons the reader: the stream
// cannot be followed past it, so every later `next` repeats the error.
class FrameReader {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  void feed(std::string_view bytes);
  // A whole frame, nothing while one is incomplete, or the error that ends the stream.
  std::expected<std::optional<Frame>, ProtocolError> next();
  // Bytes held for a frame not yet complete.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  std::optional<ProtocolError> poisoned_;
};

}  // namespace kestrune::helper
