#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "i18n/translations.hpp"

namespace kestrune::launch {

enum class Action : std::uint8_t { Run, PrintVersion, PrintHelp };

// What the command line asked for.
struct Options {
  Action action = Action::Run;
  bool serve_ui = false;
  std::uint16_t port = 0;  // 0: any free port
  // Started by the instance it replaces, which may still be exiting.
  bool restarted = false;
  // The window is created but not shown; the tray brings it up.
  bool hidden = false;

  friend bool operator==(const Options&, const Options&) = default;
};

// The argument a replacing instance is started with.
inline constexpr std::string_view restarted_argument = "--restarted";

// The arguments after the program name. Absent for anything it does not know, which the caller
// answers with the usage line and exit code 2.
std::optional<Options> parse(std::span<const std::string_view> args);

// One line, for standard error.
std::string usage_line();

// The usage line and one line per option, in the user's language.
std::string help_text(i18n::Translations texts);

// "Kestrune VPN 0.6.0" and the tunnel core's version on the next line.
std::string version_text(std::string_view version, std::string_view core_version, i18n::Translations texts);

}  // namespace kestrune::launch
