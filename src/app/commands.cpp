/*
 * Checks, stores and runs the handlers of named commands. `add` hands back a registration that
 * owns the table entry: destroying it, or assigning another over it, erases the handler, so the
 * registry must outlive the registrations it gave out. `dispatch` finds a handler by name and
 * passes its answer on, leaving the argument checks to the handler.
 */
#include "app/commands.hpp"

#include <utility>

namespace kestrune::app {
namespace {

bool valid_part(std::string_view part) {
  if (part.empty() || part.size() > 64) return false;
  for (char c : part) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  // Both halves of a name come through here, so the verb must start with a letter too: `page.2nd`
  // is refused. `front` needs the empty check above.
  return part.front() >= 'a' && part.front() <= 'z';
}

}  // namespace

std::string_view display_text(CommandError error) {
  switch (error) {
    case CommandError::MalformedMessage:
      return "malformed message";
    case CommandError::UnknownCommand:
      return "unknown command";
    case CommandError::InvalidArguments:
      return "invalid arguments";
    case CommandError::UnknownRoute:
      return "unknown route";
  }
  return "unknown error";
}

bool has_exactly(const nlohmann::json& args, std::initializer_list<std::string_view> keys) {
  // Equal counts plus each key present leave no room for an extra key, provided `keys` has no
  // duplicates: {"a", "a"} would accept an object with `a` and `b`.
  if (!args.is_object() || args.size() != keys.size()) return false;
  for (auto key : keys) {
    if (!args.contains(key)) return false;
  }
  return true;
}

bool valid_command_name(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  // The split is at the first dot and a part may not contain one, so `a.b.c` fails on its second
  // part, `b.c`.
  return valid_part(name.substr(0, dot)) && valid_part(name.substr(dot + 1));
}

CommandRegistration::CommandRegistration(CommandRegistration&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), name_(std::move(other.name_)) {}

CommandRegistration& CommandRegistration::operator=(CommandRegistration&& other) noexcept {
  if (this != &other) {
    // Withdraws the entry held so far; overwriting the pointer and name without this would leave
    // that handler in the table with no owner.
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

CommandRegistration::~CommandRegistration() { release(); }

void CommandRegistration::release() {
  if (registry_) registry_->remove(name_);
  // Makes a second call do nothing, so a name that was registered again meanwhile is not erased by
  // mistake.
  registry_ = nullptr;
}

std::expected<CommandRegistration, std::string> CommandRegistry::add(std::string name, CommandHandler handler) {
  if (!valid_command_name(name)) return std::unexpected("invalid command name: " + name);
  if (handlers_.contains(name)) return std::unexpected("command already registered: " + name);
  handlers_.emplace(name, std::move(handler));
  return CommandRegistration(this, std::move(name));
}

std::expected<void, CommandError> CommandRegistry::dispatch(std::string_view name, const nlohmann::json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return std::unexpected(CommandError::UnknownCommand);
  // A copy, so a handler may drop its own registration (a page navigating away).
  auto handler = it->second;
  return handler(args);
}

}  // namespace kestrune::app
