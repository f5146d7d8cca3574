#pragma once

#include <expected>
#include <string>

namespace kestrune::platform {

enum class ElevationError {
  ExecutableUnknown,
  LaunchFailed,
  AuthoriserMissing,  // nothing to ask for the authorisation with (no pkexec)
  Refused,            // the authorisation was dismissed or refused
};

// Rights to create TUN devices. On Linux: root or CAP_NET_ADMIN.
class Elevation {
 public:
  virtual ~Elevation() = default;
  // Any failure of the query counts as not elevated.
  virtual bool is_elevated() = 0;
  // Gets the rights the TUN inbound needs. Where `restarts_process()`, an elevated copy of this
  // executable is started and on success the caller ends this process with 0. Otherwise the
  // privileged tunnel helper is authorised and this process, its window and its settings stay
  // as they are.
  virtual std::expected<void, ElevationError> restart_elevated() = 0;
  virtual bool restarts_process() const { return true; }
};

}  // namespace kestrune::platform
