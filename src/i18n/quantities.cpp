/*
 * Formats a byte count for display in the largest unit it reaches, in steps of 1024.
 */
#include "i18n/quantities.hpp"

#include <fmt/format.h>

namespace kestrune::i18n {

std::string format_bytes(std::int64_t bytes) {
  constexpr std::int64_t kb = 1024, mb = kb * 1024, gb = mb * 1024;
  auto d = static_cast<double>(bytes);
  if (bytes >= gb) return fmt::format("{:.2f} GB", d / static_cast<double>(gb));
  if (bytes >= mb) return fmt::format("{:.2f} MB", d / static_cast<double>(mb));
  if (bytes >= kb) return fmt::format("{:.2f} KB", d / static_cast<double>(kb));
  // Negative counts end up here too, so -2048 gives "-2048 B".
  return fmt::format("{} B", bytes);
}

}  // namespace kestrune::i18n
