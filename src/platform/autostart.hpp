#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform {

// Starting the client with the user's desktop session.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Writes the entry for the running program, or brings an older one up to date.
  virtual std::expected<void, std::string> enable() = 0;
  // Removes the entry; none being there is success.
  virtual std::expected<void, std::string> disable() = 0;
};

// The application's id, which names its desktop entries.
inline constexpr std::string_view application_id = "com.kestrune.Vpn";

// One argument of a desktop entry's Exec key, quoted and escaped so that the session passes it
// on unchanged. Absent for an empty argument or one holding control characters.
std::optional<std::string> desktop_exec_argument(std::string_view argument);

// The autostart entry that starts `executable` hidden in the tray; absent when the path
// cannot be written in an Exec key.
std::optional<std::string> autostart_entry(const std::filesystem::path& executable);

// Linux: `<config home>/autostart/com.kestrune.Vpn.desktop`, the XDG autostart folder.
class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path entry_path, std::filesystem::path executable)
      : entry_path_(std::move(entry_path)), executable_(std::move(executable)) {}

  // For the running program and the current user; absent when either cannot be found.
  static std::unique_ptr<XdgAutostart> for_current_user();

  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

  const std::filesystem::path& entry_path() const { return entry_path_; }

 private:
  std::filesystem::path entry_path_;
  std::filesystem::path executable_;
};

}  // namespace kestrune::platform
