#pragma once

namespace kestrune::platform {

// Whether this process can show a window at all (on Linux: a display server answered).
class Display {
 public:
  virtual ~Display() = default;
  virtual bool available() = 0;
};

}  // namespace kestrune::platform
