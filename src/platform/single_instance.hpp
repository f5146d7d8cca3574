#pragma once

namespace kestrune::platform {

// One running client per user. The owner keeps the guard for the life of the process; a
// later start asks the owner to show and focus its window, then gives up.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True when this process now owns the guard; false after activating the running one.
  virtual bool acquire() = 0;
};

}  // namespace kestrune::platform
