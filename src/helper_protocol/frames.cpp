/*
 * Turns requests and answers into length-prefixed frames and back. Outgoing values are flattened
 * into a payload and wrapped by `encode_frame`; incoming bytes go through `FrameReader`, which
 * yields whole frames for `parse_request` or `parse_answer` to check and interpret. The reader
 * judges only the length, while version, kind and payload shape are left to the parsers, so a
 * frame they reject does not stop the stream.
 */
#include "helper_protocol/frames.hpp"

#include <algorithm>

namespace kestrune::helper {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// Needs at least four bytes, which both callers check first. The cast to unsigned char matters
// where char is signed: a byte of 0xFF would otherwise widen to 0xFFFFFFFF and overwrite the
// higher bytes already read.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A present flag (0 or 1) followed by the text.
std::string optional_text(const std::optional<std::string>& text) {
  std::string out(1, text ? '\1' : '\0');
  if (text) out += *text;
  return out;
}

// Undoes `optional_text`. A lone 0 byte gives no text and a lone 1 byte gives a present but empty
// text; an empty payload, another flag value or bytes after a 0 flag are malformed.
std::expected<std::optional<std::string>, ProtocolError> read_optional_text(std::string_view payload) {
  if (payload.empty()) return std::unexpected(ProtocolError::Malformed);
  if (payload[0] == '\0') {
    if (payload.size() != 1) return std::unexpected(ProtocolError::Malformed);
    return std::nullopt;
  }
  if (payload[0] != '\1') return std::unexpected(ProtocolError::Malformed);
  return std::string(payload.substr(1));
}

// Relies on the error codes being contiguous from `Malformed` to `NotPermitted`; a code added
// after the last one must also move this upper bound.
bool known_error(std::uint8_t code) {
  return code >= static_cast<std::uint8_t>(ProtocolError::Malformed) &&
         code <= static_cast<std::uint8_t>(ProtocolError::NotPermitted);
}

}  // namespace

std::string_view describe(ProtocolError error) {
  switch (error) {
    case ProtocolError::Malformed:
      return "malformed frame";
    case ProtocolError::UnknownCall:
      return "unknown call";
    case ProtocolError::TooLarge:
      return "frame too large";
    case ProtocolError::UnsupportedVersion:
      return "unsupported protocol version";
    case ProtocolError::NotPermitted:
      return "not permitted";
  }
  return "protocol error";
}

std::string encode_frame(std::uint8_t kind, std::string_view payload) {
  // Cutting first keeps the length field and the bytes appended below in agreement. For optional
  // texts and refusals the leading byte counts towards the limit too.
  payload = payload.substr(0, max_payload_size);
  std::string out;
  out.reserve(frame_header_size + payload.size());
  // The length covers version, kind and payload but not itself: a 3-byte payload gives 00 00 00
  // 05, and the whole frame takes 9 bytes.
  put_u32(out, static_cast<std::uint32_t>(2 + payload.size()));
  out.push_back(static_cast<char>(protocol_version));
  out.push_back(static_cast<char>(kind));
  out.append(payload);
  return out;
}

std::string encode(const Request& request) {
  // The document is sent for `SetConfig` alone, because `parse_request` refuses a payload on the
  // other calls.
  return encode_frame(static_cast<std::uint8_t>(request.call),
                      request.call == Call::SetConfig ? std::string_view(request.document) : std::string_view());
}

std::string encode(const Answer& answer) {
  return std::visit(
      [](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, answer::Ready>) {
          return encode_frame(static_cast<std::uint8_t>(AnswerKind::Ready), optional_text(a.load_error));
        } else if constexpr (std::is_same_v<T, answer::Code>) {
          std::string payload;
          // Negative values travel as their two's complement bits: -1 becomes FF FF FF FF and
          // `parse_answer` casts it back to -1.
          put_u32(payload, static_cast<std::uint32_t>(a.value));
          return encode_frame(static_cast<std::uint8_t>(AnswerKind::Code), payload);
        } else if constexpr (std::is_same_v<T, answer::Text>) {
          return encode_frame(static_cast<std::uint8_t>(AnswerKind::Text), optional_text(a.value));
        } else {
          std::string payload(1, static_cast<char>(a.error));
          payload += a.detail;
          return encode_frame(static_cast<std::uint8_t>(AnswerKind::Refusal), payload);
        }
      },
      answer);
}

std::expected<Request, ProtocolError> parse_request(const Frame& frame) {
  // The version is checked before the kind, so a peer with another version is told that rather
  // than that its call is unknown.
  if (frame.version != protocol_version) return std::unexpected(ProtocolError::UnsupportedVersion);
  if (frame.kind < static_cast<std::uint8_t>(Call::SetConfig) ||
      frame.kind > static_cast<std::uint8_t>(Call::GetVersion)) {
    return std::unexpected(ProtocolError::UnknownCall);
  }
  Request request{static_cast<Call>(frame.kind), {}};
  if (request.call == Call::SetConfig) {
    // The core takes a NUL-terminated text: an inner NUL would cut the document short.
    if (frame.payload.find('\0') != std::string::npos) return std::unexpected(ProtocolError::Malformed);
    request.document = frame.payload;
  } else if (!frame.payload.empty()) {
    return std::unexpected(ProtocolError::Malformed);
  }
  return request;
}

std::expected<Answer, ProtocolError> parse_answer(const Frame& frame) {
  if (frame.version != protocol_version) return std::unexpected(ProtocolError::UnsupportedVersion);
  std::string_view payload = frame.payload;
  switch (static_cast<AnswerKind>(frame.kind)) {
    case AnswerKind::Ready: {
      auto text = read_optional_text(payload);
      if (!text) return std::unexpected(text.error());
      return answer::Ready{std::move(*text)};
    }
    case AnswerKind::Code:
      if (payload.size() != 4) return std::unexpected(ProtocolError::Malformed);
      return answer::Code{static_cast<std::int32_t>(get_u32(payload))};
    case AnswerKind::Text: {
      auto text = read_optional_text(payload);
      if (!text) return std::unexpected(text.error());
      return answer::Text{std::move(*text)};
    }
    case AnswerKind::Refusal: {
      if (payload.empty() || !known_error(static_cast<std::uint8_t>(payload[0]))) {
        return std::unexpected(ProtocolError::Malformed);
      }
      return answer::Refusal{static_cast<ProtocolError>(payload[0]), std::string(payload.substr(1))};
    }
  }
  // Reached by kinds outside the four answers, including request kinds, since the switch has no
  // default.
  return std::unexpected(ProtocolError::UnknownCall);
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
  feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void FrameReader::feed(std::string_view bytes) {
  if (poisoned_) return;
  // Consumed bytes are dropped before the buffer grows, so it never holds more than one frame
  // and the next one's start.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

// One `feed` may bring several frames, so call this until it returns nothing or an error. The
// returned frame owns its payload and is unaffected by later feeds.
std::expected<std::optional<Frame>, ProtocolError> FrameReader::next() {
  if (poisoned_) return std::unexpected(*poisoned_);
  std::string_view rest = std::string_view(buffer_).substr(start_);
  if (rest.size() < 4) return std::nullopt;
  const std::uint32_t length = get_u32(rest);
  // Version and kind already take two bytes; this lower bound also keeps `length - 2` below from
  // wrapping around.
  if (length < 2) poisoned_ = ProtocolError::Malformed;
  if (length > 2 + max_payload_size) poisoned_ = ProtocolError::TooLarge;
  if (poisoned_) {
    buffer_.clear();
    start_ = 0;
    return std::unexpected(*poisoned_);
  }
  // The length is judged before this wait, so a bad one is reported as soon as its four bytes are
  // in.
  if (rest.size() < 4 + static_cast<std::size_t>(length)) return std::nullopt;
  Frame frame{static_cast<std::uint8_t>(rest[4]), static_cast<std::uint8_t>(rest[5]),
              std::string(rest.substr(frame_header_size, length - 2))};
  // Only the offset moves here, and `feed` erases the consumed bytes later. With a length of 5,
  // the frame ends 9 bytes after the old start.
  start_ += 4 + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return frame;
}

}  // namespace kestrune::helper
