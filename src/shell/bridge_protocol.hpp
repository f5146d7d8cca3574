#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"

namespace kestrune::shell {

// A view → core message once checked: {"type":"cmd","id":N,"name":"area.verb","args":{...}}.
struct Command {
  std::optional<std::uint64_t> id;
  std::string name;
  nlohmann::json args = nlohmann::json::object();
};

struct DecodeFailure {
  app::CommandError error = app::CommandError::MalformedMessage;
  std::optional<std::uint64_t> id;  // when the message was readable enough to carry one
};

inline constexpr std::size_t max_message_bytes = 256 * 1024;
inline constexpr int max_message_depth = 16;

// Strict reading of one command message (sans-io): valid UTF-8 JSON, no duplicate keys,
// bounded size and depth, only the four known keys, an id that is a non-negative integer
// below 2^53, a well-formed name and object arguments (absent arguments mean {}).
std::expected<Command, DecodeFailure> decode_command(std::string_view text);

std::string encode_state(const nlohmann::json& patch);
std::string encode_reply(std::optional<std::uint64_t> id, const std::expected<void, app::CommandError>& result);

}  // namespace kestrune::shell
