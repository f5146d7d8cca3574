/*
 * Turns the words after a subcommand into an Invocation, or into the first usage error met.
 * parse_invocation walks the arguments once from left to right, checking each option against the
 * verb, and wait_limit later derives the waiting time from the result.
 */
#include "cli/cli_args.hpp"

#include <charconv>

namespace kestrune::cli {
namespace {

std::optional<std::chrono::seconds> seconds_of(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "30s" stops early and is refused, as are a sign and a number
  // too large for unsigned.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Accepts 1 to 3600 seconds.
  if (value == 0 || value > max_timeout.count()) return std::nullopt;
  return std::chrono::seconds(value);
}

}  // namespace

std::optional<control::Verb> subcommand(std::string_view word) {
  // The words are the protocol's; nothing else is a subcommand.
  return control::verb_from_name(word);
}

std::expected<Invocation, UsageError> parse_invocation(control::Verb verb, std::span<const std::string_view> args) {
  Invocation invocation;
  invocation.verb = verb;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto arg = args[i];
    if (!options_done && arg == "--") {
      // Everything after this is positional, so a server name may begin with a dash.
      options_done = true;
    } else if (!options_done && arg.starts_with("-") && arg.size() > 1) {
      if (arg == "--json") {
        invocation.json = true;
      } else if (arg == "--help" || arg == "-h") {
        // Parsing goes on, so later mistakes are still reported.
        invocation.help = true;
      } else if (arg == "--start" && verb == control::Verb::Connect) {
        invocation.start = true;
      } else if (arg == "--names" && verb == control::Verb::Servers) {
        invocation.names = true;
      } else if (arg == "--timeout" || arg.starts_with("--timeout=")) {
        std::string_view value;
        if (arg == "--timeout") {
          if (i + 1 == args.size()) return std::unexpected(UsageError{Text::bad_timeout, {}});
          // Takes the next word whatever it looks like: in "--timeout --json" the value is
          // "--json", which is refused as a number.
          value = args[++i];
        } else {
          // "--timeout=" has 10 characters, so "--timeout=45" yields "45".
          value = arg.substr(10);
        }
        auto seconds = seconds_of(value);
        if (!seconds) return std::unexpected(UsageError{Text::bad_timeout, {}});
        // A repeated option overrides the earlier value.
        invocation.timeout = seconds;
      } else {
        return std::unexpected(UsageError{Text::unknown_option, std::string(arg)});
      }
    } else if (verb == control::Verb::Connect && !invocation.server && !arg.empty() &&
               arg.size() <= control::max_server_argument_bytes) {
      invocation.server = std::string(arg);
    } else {
      // Also reached by a second server name, an empty one or one above the byte limit.
      return std::unexpected(UsageError{Text::extra_argument, std::string(arg)});
    }
  }
  return invocation;
}

std::chrono::seconds wait_limit(const Invocation& invocation) {
  if (invocation.timeout) return *invocation.timeout;
  switch (invocation.verb) {
    case control::Verb::Connect:
    case control::Verb::Servers:
      return std::chrono::seconds(60);
    default:
      return std::chrono::seconds(30);
  }
}

}  // namespace kestrune::cli
