/*
 * Loads a small JSON file of boolean switches and writes it back whole after each change. The
 * parsed document is kept beside the typed values, and a save lays the switches over a copy of it,
 * which is how unknown keys survive. Loading also records why an existing file could not be read,
 * and that reason blocks later saves. Memory is updated last, once the new file is in place.
 */
#include "storage/preferences.hpp"

#include <array>
#include <utility>

#include "json/strict_json.hpp"
#include "log/log.hpp"
#include "platform/regular_file.hpp"
#include "storage/atomic_file.hpp"

namespace kestrune::storage {
namespace {

// A handful of switches; anything near this size is not ours.
constexpr std::size_t max_preferences_bytes = 64 * 1024;

// Ties a JSON key to the member it fills. Reading and writing walk the same table, so a new switch
// needs an entry here as well as its field.
struct Key {
  const char* name;
  bool Preferences::*field;
};
constexpr std::array keys{
    Key{"launch_at_login", &Preferences::launch_at_login},
    Key{"connect_on_launch", &Preferences::connect_on_launch},
    Key{"notifications", &Preferences::notifications},
};

Preferences read_values(const nlohmann::json& document, const std::filesystem::path& path) {
  Preferences values;
  for (const auto& key : keys) {
    auto found = document.find(key.name);
    if (found == document.end()) continue;
    // JSON numbers and strings are not converted: `"notifications": 0` logs a warning and leaves
    // notifications at true.
    if (found->is_boolean()) {
      values.*key.field = found->get<bool>();
    } else {
      spdlog::warn("[Preferences] {} in {} is a {}, not a boolean; using the default", key.name, path.string(),
                   strict_json::type_name(*found));
    }
  }
  return values;
}

}  // namespace

std::filesystem::path PreferencesFile::beside(const std::filesystem::path& config_path) {
  return config_path.parent_path() / "preferences.json";
}

std::shared_ptr<PreferencesFile> PreferencesFile::load(std::filesystem::path path) {
  // Stays an empty object when the file is missing or rejected, so the lookup below and the first
  // save have an object to work on.
  auto document = nlohmann::json::object();
  std::optional<std::string> unreadable;
  if (auto text = platform::read_regular_file(path, max_preferences_bytes)) {
    auto parsed = strict_json::parse(*text, {.max_bytes = max_preferences_bytes});
    if (parsed && parsed->is_object()) {
      document = std::move(*parsed);
    } else {
      // Nothing in it can be trusted, and nothing in it is worth more than the defaults.
      spdlog::warn("[Preferences] {} is not a preferences document; using the defaults", path.string());
    }
  } else if (text.error().kind != platform::FileReadError::Kind::Missing) {
    // A missing file is not recorded here, so the first save may create it; the other kinds of
    // failure make `update` refuse.
    unreadable = text.error().reason;
    spdlog::warn("[Preferences] Cannot read {}: {}; using the defaults and leaving it as it is", path.string(),
                 *unreadable);
  }
  // Must run before the next line, which moves both `document` and `path` away.
  auto values = read_values(document, path);
  return std::make_shared<PreferencesFile>(std::move(path), values, std::move(document), std::move(unreadable));
}

PreferencesFile::PreferencesFile(std::filesystem::path path, Preferences values, nlohmann::json document,
                                 std::optional<std::string> unreadable)
    : path_(std::move(path)), unreadable_(std::move(unreadable)), values_(values), document_(std::move(document)) {}

Preferences PreferencesFile::values() const {
  std::shared_lock lock(mutex_);
  return values_;
}

std::expected<void, PreferencesSaveError> PreferencesFile::update(const std::function<void(Preferences&)>& change) {
  auto fail = [this](PreferencesError error, std::string message) {
    spdlog::error("[Preferences] Failed to save {}: {}", path_.string(), message);
    return std::unexpected(PreferencesSaveError{error, std::move(message)});
  };
  // Set in the constructor and not changed afterwards, so it is read without a lock.
  if (unreadable_) return fail(PreferencesError::Unreadable, "the file could not be read (" + *unreadable_ + ")");

  // Held from the copy to the final assignment. If one thread turns on `launch_at_login` and
  // another `notifications`, the second starts from values that already include the first change.
  std::lock_guard saving(save_mutex_);
  nlohmann::json document;
  Preferences values;
  {
    // Held just for the copy, so readers do not wait for the disk.
    std::shared_lock lock(mutex_);
    document = document_;
    values = values_;
  }
  // Runs on a local copy while `save_mutex_` is held, so the callback must not call `update` or
  // `save` on this object; `values()` is fine and still returns the old ones.
  change(values);
  // Overwrites or adds the known keys and leaves the rest of the copied document alone.
  for (const auto& key : keys) document[key.name] = values.*key.field;

  // A bare file name has an empty parent, and there is no folder to create.
  if (auto parent = path_.parent_path(); !parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return fail(PreferencesError::Io, error.message());
  }
  if (auto replaced = replace_file(path_, document.dump(2) + "\n"); !replaced) {
    return fail(PreferencesError::Io, replaced.error().message());
  }
  std::unique_lock lock(mutex_);
  // Values and document change under one lock, so the next save copies a matching pair.
  values_ = values;
  document_ = std::move(document);
  return {};
}

}  // namespace kestrune::storage
