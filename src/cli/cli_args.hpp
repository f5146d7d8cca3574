#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli_texts.hpp"
#include "control/protocol/control_protocol.hpp"

namespace kestrune::cli {

// One subcommand as the user typed it.
struct Invocation {
  control::Verb verb = control::Verb::Status;
  std::optional<std::string> server;  // connect
  bool json = false;
  bool help = false;
  bool start = false;  // connect: start a client when none runs
  bool names = false;  // servers: only the names the client has
  std::optional<std::chrono::seconds> timeout;
  bool operator==(const Invocation&) const = default;
};

struct UsageError {
  Text text = Text::unknown_option;
  std::string detail;
  bool operator==(const UsageError&) const = default;
};

// The subcommand a first argument names.
std::optional<control::Verb> subcommand(std::string_view word);

// The arguments after the subcommand.
std::expected<Invocation, UsageError> parse_invocation(control::Verb verb, std::span<const std::string_view> args);

// How long the command waits for its outcome.
std::chrono::seconds wait_limit(const Invocation& invocation);

inline constexpr std::chrono::seconds max_timeout{3600};

}  // namespace kestrune::cli
