#pragma once

#include <chrono>
#include <cstdint>

#include <spdlog/spdlog.h>

namespace kestrune::log {

// Installs the process logger: formatted lines to standard output, maximum level info.
void init();

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `start`, as the "({}ms)" of the log lines.
inline std::int64_t elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace kestrune::log
