/*
 * Turns message text from a view into a checked command, and state patches and command results
 * back into text. Decoding parses within the limits, then checks id, keys, type, name and
 * arguments, and stops at the first failure. The id is read early so that later refusals can still
 * carry it. Nothing is kept between calls.
 */
#include "shell/bridge_protocol.hpp"

#include "json/strict_json.hpp"

namespace kestrune::shell {
namespace {

// A JavaScript number holds every integer up to 2^53 - 1 = 9007199254740991 exactly, so an echoed
// id still matches.
constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;

std::optional<std::uint64_t> read_id(const nlohmann::json& id) {
  auto value = strict_json::integer_of<std::uint64_t>(id);
  if (!value || *value > max_safe_integer) return std::nullopt;
  return value;
}

}  // namespace

std::expected<Command, DecodeFailure> decode_command(std::string_view text) {
  auto parsed = strict_json::parse(text, {.max_bytes = max_message_bytes, .max_depth = max_message_depth});
  if (!parsed || !parsed->is_object()) return std::unexpected(DecodeFailure{});
  auto& message = *parsed;

  DecodeFailure failure;
  if (auto it = message.find("id"); it != message.end()) {
    failure.id = read_id(*it);
    // An unusable id refuses the whole message and the failure carries no id; an absent id is
    // accepted.
    if (!failure.id) return std::unexpected(DecodeFailure{});
  }
  for (const auto& [key, value] : message.items()) {
    if (key != "type" && key != "id" && key != "name" && key != "args") return std::unexpected(failure);
  }
  // The null default makes a missing type fail here just like a wrong one.
  if (message.value("type", nlohmann::json()) != "cmd") return std::unexpected(failure);
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return std::unexpected(failure);
  Command command{failure.id, name->get<std::string>(), nlohmann::json::object()};
  if (!app::valid_command_name(command.name)) {
    failure.error = app::CommandError::UnknownCommand;
    return std::unexpected(failure);
  }
  if (auto args = message.find("args"); args != message.end()) {
    if (!args->is_object()) {
      failure.error = app::CommandError::InvalidArguments;
      return std::unexpected(failure);
    }
    command.args = std::move(*args);
  }
  return command;
}

std::string encode_state(const nlohmann::json& patch) {
  // Written around the patch rather than copying it into a message object: a patch may hold a
  // page of a thousand rows. Invalid UTF-8 in a text (say, from a server name) is replaced
  // rather than failing the patch.
  return R"({"patch":)" + patch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + R"(,"type":"state"})";
}

// Success for id 7 gives {"id":7,"ok":true,"type":"reply"}; without an id the key is left out, not
// null.
std::string encode_reply(std::optional<std::uint64_t> id, const std::expected<void, app::CommandError>& result) {
  nlohmann::json reply{{"type", "reply"}};
  if (id) reply["id"] = *id;
  reply["ok"] = result.has_value();
  if (!result) reply["error"] = app::display_text(result.error());
  return reply.dump();
}

}  // namespace kestrune::shell
