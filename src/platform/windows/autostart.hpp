#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/autostart.hpp"

namespace kestrune::platform::windows {

// The user's Run key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), value "Kestrune VPN":
// the program's quoted path followed by --hidden.
class RunKeyAutostart final : public Autostart {
 public:
  explicit RunKeyAutostart(std::filesystem::path executable, std::wstring value_name = L"Kestrune VPN")
      : executable_(std::move(executable)), value_name_(std::move(value_name)) {}
  // For the running program; null when its path cannot be found.
  static std::unique_ptr<RunKeyAutostart> for_current_user();
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

  // The value's command line; absent for a path a command line cannot carry.
  static std::optional<std::wstring> command_line(const std::filesystem::path& executable);

 private:
  std::filesystem::path executable_;
  std::wstring value_name_;
};

}  // namespace kestrune::platform::windows
