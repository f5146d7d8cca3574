#include "shell/bridge_protocol.hpp"

#include <set>
#include <vector>

namespace kestrune::shell {
namespace {

constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;

// Rejects duplicate keys and deep nesting while parsing; nlohmann accepts both.
class StrictReader {
 public:
  bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (bad) return false;
    switch (event) {
      case E::object_start:
        if (depth >= max_message_depth) return fail();
        keys_.emplace_back();
        break;
      case E::array_start:
        if (depth >= max_message_depth) return fail();
        break;
      case E::key:
        if (keys_.empty() || !keys_.back().insert(parsed.get<std::string>()).second) return fail();
        break;
      case E::object_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      default:
        break;
    }
    return true;
  }
  bool bad = false;

 private:
  bool fail() {
    bad = true;
    return false;
  }
  std::vector<std::set<std::string>> keys_;
};

std::optional<std::uint64_t> read_id(const nlohmann::json& id) {
  if (id.is_number_unsigned()) {
    auto value = id.get<std::uint64_t>();
    if (value <= max_safe_integer) return value;
  } else if (id.is_number_integer()) {
    auto value = id.get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Command, DecodeFailure> decode_command(std::string_view text) {
  if (text.size() > max_message_bytes) return std::unexpected(DecodeFailure{});
  StrictReader reader;
  auto message = nlohmann::json::parse(text.begin(), text.end(), std::ref(reader), /*allow_exceptions=*/false);
  if (reader.bad || message.is_discarded() || !message.is_object()) return std::unexpected(DecodeFailure{});

  DecodeFailure failure;
  if (auto it = message.find("id"); it != message.end()) {
    failure.id = read_id(*it);
    if (!failure.id) return std::unexpected(DecodeFailure{});
  }
  for (const auto& [key, value] : message.items()) {
    if (key != "type" && key != "id" && key != "name" && key != "args") return std::unexpected(failure);
  }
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
  // Invalid UTF-8 in a text (say, from a server name) is replaced rather than failing the patch.
  return nlohmann::json{{"type", "state"}, {"patch", patch}}.dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace);
}

std::string encode_reply(std::optional<std::uint64_t> id, const std::expected<void, app::CommandError>& result) {
  nlohmann::json reply{{"type", "reply"}};
  if (id) reply["id"] = *id;
  reply["ok"] = result.has_value();
  if (!result) reply["error"] = app::display_text(result.error());
  return reply.dump();
}

}  // namespace kestrune::shell
