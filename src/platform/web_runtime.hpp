#pragma once

#include <optional>
#include <string>

namespace kestrune::platform {

// The engine that hosts the interface; absent when it is not installed.
class WebRuntime {
 public:
  virtual ~WebRuntime() = default;
  virtual std::optional<std::string> version() = 0;
};

}  // namespace kestrune::platform
