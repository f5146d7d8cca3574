#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config_check.hpp"
#include "mixed_proxy.hpp"
#include "tun_device.hpp"

namespace devcore {

// The development core behind the six exports: one configuration, one running box.
class Box {
 public:
  std::int32_t set_config(const char* document);
  std::int32_t start();
  std::int32_t stop();
  std::string message() const;
  std::string status() const;

 private:
  std::int32_t fail(std::string message);

  mutable std::mutex mutex_;
  std::optional<CheckedConfig> config_;
  std::unique_ptr<MixedProxy> proxy_;
  std::unique_ptr<TunDevice> tun_;
  bool running_ = false;
  std::string message_;
};

// The process's box.
Box& box();

// Which call the environment asks to fail (KESTRUNE_DEVCORE_FAIL=config|start|stop).
bool failure_requested(const char* call);

}  // namespace devcore
