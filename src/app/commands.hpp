#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrune::app {

// Why a command was refused; the display text goes into the error reply.
enum class CommandError {
  MalformedMessage,
  UnknownCommand,
  InvalidArguments,
  UnknownRoute,
};

std::string_view display_text(CommandError error);

// Handlers run on the app thread, validate `args` like outside input and change
// nothing when they refuse. Long work is started as a task, not awaited here.
using CommandHandler = std::function<std::expected<void, CommandError>(const nlohmann::json& args)>;

class CommandRegistry;

// Keeps a handler registered for its own lifetime (page models drop theirs with them).
class CommandRegistration {
 public:
  CommandRegistration() = default;
  CommandRegistration(CommandRegistry* registry, std::string name) : registry_(registry), name_(std::move(name)) {}
  CommandRegistration(CommandRegistration&& other) noexcept;
  CommandRegistration& operator=(CommandRegistration&& other) noexcept;
  CommandRegistration(const CommandRegistration&) = delete;
  CommandRegistration& operator=(const CommandRegistration&) = delete;
  ~CommandRegistration();

 private:
  void release();
  CommandRegistry* registry_ = nullptr;
  std::string name_;
};

// Handlers of the `area.verb` commands the view may send.
class CommandRegistry {
 public:
  // Names are `area.verb` in lower snake case; an invalid or taken name is refused.
  [[nodiscard]] std::expected<CommandRegistration, std::string> add(std::string name, CommandHandler handler);
  bool contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }
  std::expected<void, CommandError> dispatch(std::string_view name, const nlohmann::json& args) const;

 private:
  friend class CommandRegistration;
  void remove(const std::string& name) { handlers_.erase(name); }
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// True when `args` is an object whose keys are exactly `keys` (no missing, no extra).
bool has_exactly(const nlohmann::json& args, std::initializer_list<std::string_view> keys);

// True for `area.verb` with both parts non-empty [a-z0-9_], the area starting with a letter.
bool valid_command_name(std::string_view name);

}  // namespace kestrune::app
