#pragma once

#include <string>

#include "platform/single_instance.hpp"

namespace kestrune::platform::windows {

// The machine-wide named mutex; a later start raises the running instance's window (found by
// its window class, whatever it is titled and also when hidden) and posts it the activation message.
class InstanceMutex final : public SingleInstance {
 public:
  explicit InstanceMutex(std::wstring name = L"Global\\KestruneVPNSingleInstance") : name_(std::move(name)) {}
  bool acquire() override;

  // Brings the running instance's window forward; false when none was found.
  static bool activate_existing_window();

 private:
  std::wstring name_;
};

}  // namespace kestrune::platform::windows
