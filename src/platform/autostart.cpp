#include "platform/autostart.hpp"

#include <fmt/format.h>

namespace kestrune::platform {
namespace {

// Characters that make the session's Exec parser need quotes around an argument.
constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";

}  // namespace

std::optional<std::string> desktop_exec_argument(std::string_view argument) {
  if (argument.empty()) return std::nullopt;
  for (unsigned char c : argument) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  const bool quote = argument.find_first_of(reserved) != std::string_view::npos;
  std::string quoted;
  for (char c : argument) {
    if (c == '%') {
      quoted += "%%";  // a lone % would start a field code
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted = '"' + quoted + '"';
  // The key is a string value as well, whose own escaping comes on top: every backslash doubles.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::optional<std::string> autostart_entry(const std::filesystem::path& executable) {
  auto program = desktop_exec_argument(executable.string());
  if (!program) return std::nullopt;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Kestrune VPN\n"
      "Icon={}\n"
      "Exec={} --hidden\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      application_id, *program);
}

}  // namespace kestrune::platform
