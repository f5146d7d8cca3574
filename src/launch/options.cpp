/*
 * Turns command-line arguments into Options and builds the usage, help and version texts without
 * printing them. Parsing is all or nothing: one unknown argument or bad port discards the whole
 * result. Flags may come in any order, and the action is chosen only after the last argument has
 * been read.
 */
#include "launch/options.hpp"

#include <charconv>

#include <fmt/format.h>

namespace kestrune::launch {
namespace {

// Accepts plain decimal digits from 0 to 65535. Parsing into a wider unsigned lets 65536 be seen
// and refused rather than wrapped to 0.
std::optional<std::uint16_t> port_number(std::string_view digits) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first non-digit without an error, so "80x" is caught only by comparing
  // the end pointer.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<Options> parse(std::span<const std::string_view> args) {
  Options options;
  bool version = false;
  bool help = false;
  for (auto arg : args) {
    if (arg == "--serve-ui") {
      options.serve_ui = true;
    } else if (arg.starts_with("--serve-ui=")) {
      // 11 is the length of "--serve-ui=". An empty port is refused, and a later bare --serve-ui
      // keeps a port given earlier.
      auto port = port_number(arg.substr(11));
      if (!port) return std::nullopt;
      options.serve_ui = true;
      options.port = *port;
    } else if (arg == restarted_argument) {
      options.restarted = true;
    } else if (arg == "--hidden") {
      options.hidden = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else {
      // Applies beside --help as well: "--help --other" yields nothing, not the help.
      return std::nullopt;
    }
  }
  // Asking for help wins over everything else on the line.
  if (help) {
    options.action = Action::PrintHelp;
  } else if (version) {
    options.action = Action::PrintVersion;
  }
  return options;
}

std::string usage_line() { return "usage: kestrune [--serve-ui[=PORT]] [--hidden] [--version] [--help]"; }

std::string help_text(i18n::Translations texts) {
  // The first column fits the longest entry, "--serve-ui[=PORT]" with 17 characters, in 18.
  constexpr auto row = "  {:<18}  {}\n";
  std::string out = usage_line() + "\n\n";
  out += fmt::format("{}\n", texts.cli_help_options());
  out += fmt::format(row, "--serve-ui[=PORT]", texts.cli_help_serve_ui());
  out += fmt::format(row, "--hidden", texts.cli_help_hidden());
  out += fmt::format(row, "--version", texts.cli_help_version());
  out += fmt::format(row, "-h, --help", texts.cli_help_help());
  return out;
}

std::string version_text(std::string_view version, std::string_view core_version, i18n::Translations texts) {
  return fmt::format("Kestrune VPN {}\n{}: {}\n", version, texts.settings_core(), core_version);
}

}  // namespace kestrune::launch
