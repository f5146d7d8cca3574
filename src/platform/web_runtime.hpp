#pragma once

#include <optional>
#include <string>

namespace kestrune::platform {

// What a user installs to get the engine: its name, a shorter form for a second mention, and the
// package that provides it where the platform installs it as a package (empty elsewhere).
struct WebEngineComponent {
  std::string name;
  std::string short_name;
  std::string package;
};

// The engine that hosts the interface; absent when it is not installed.
class WebRuntime {
 public:
  virtual ~WebRuntime() = default;
  virtual std::optional<std::string> version() = 0;
  virtual WebEngineComponent component() const = 0;
};

}  // namespace kestrune::platform
