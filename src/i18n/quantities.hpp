#pragma once

#include <cstdint>
#include <string>

namespace kestrune::i18n {

// Traffic as every surface shows it: 1023 → "1023 B", 1536 → "1.50 KB", 10485760 → "10.00 MB".
std::string format_bytes(std::int64_t bytes);

}  // namespace kestrune::i18n
