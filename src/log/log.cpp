/*
 * Makes a thread-safe stdout logger the default; a second call throws, because spdlog refuses a
 * duplicate name.
 */
#include "log/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

namespace kestrune::log {

void init() {
  auto logger = spdlog::stdout_logger_mt("kestrune");
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %l %v");
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace kestrune::log
