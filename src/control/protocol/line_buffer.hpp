#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::control {

// Cuts a byte stream into lines ending in '\n' (the '\n' is dropped). A line that grows past
// `max_bytes` spends the buffer: the peer is not speaking the protocol.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // False once the buffer is spent.
  bool append(std::string_view bytes);
  std::optional<std::string> next_line();
  bool overflowed() const { return overflowed_; }

 private:
  std::size_t max_bytes_;
  std::string pending_;
  bool overflowed_ = false;
};

}  // namespace kestrune::control
