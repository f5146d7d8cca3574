/*
 * Collects bytes until whole lines can be taken, one next_line call at a time; overflow is
 * permanent and also drops finished lines still waiting.
 */
#include "control/protocol/line_buffer.hpp"

namespace kestrune::control {

bool LineBuffer::append(std::string_view bytes) {
  if (overflowed_) return false;
  pending_.append(bytes);
  // Every line, finished or not, is bounded; finished ones wait for `next_line`.
  std::size_t start = 0;
  for (;;) {
    auto end = pending_.find('\n', start);
    auto length = (end == std::string::npos ? pending_.size() : end) - start;
    // With a limit of 4, "abcd" passes and "abcde" spends the buffer, newline or not.
    if (length > max_bytes_) {
      overflowed_ = true;
      pending_.clear();
      return false;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> LineBuffer::next_line() {
  if (overflowed_) return std::nullopt;
  auto end = pending_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  // An empty line gives an empty string, not nothing.
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return line;
}

}  // namespace kestrune::control
