#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

namespace kestrune::storage {

// The client's own preferences. They live apart from the settings file, whose document other
// programs read and which keeps its fixed set of keys.
struct Preferences {
  bool launch_at_login = false;
  bool connect_on_launch = false;
  bool notifications = true;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

enum class PreferencesError {
  Unreadable,  // the file found could not be read; it is kept as it is
  Io,          // writing failed; the previous file is unchanged
};

struct PreferencesSaveError {
  PreferencesError error = PreferencesError::Io;
  std::string message;
};

// `preferences.json` beside the settings file: plain JSON (it holds no secret), owner-only,
// replaced whole on every save. Keys this version does not know are written back unchanged,
// so an older client never drops what a newer one stored. Shared between threads: reads copy
// under a shared lock, saves run one at a time.
class PreferencesFile {
 public:
  // Never fails: a missing file, or one that is not a JSON object, gives the defaults; a key
  // of the wrong type gives that key's default.
  static std::shared_ptr<PreferencesFile> load(std::filesystem::path path);
  static std::filesystem::path beside(const std::filesystem::path& config_path);

  Preferences values() const;
  // Applies `change` to the current values and writes the file, as one step against other
  // saves, so switches changed at the same moment never undo each other. On failure the
  // values in memory stay the old ones.
  std::expected<void, PreferencesSaveError> update(const std::function<void(Preferences&)>& change);
  std::expected<void, PreferencesSaveError> save(const Preferences& values) {
    return update([&values](Preferences& stored) { stored = values; });
  }

  const std::filesystem::path& path() const { return path_; }

  PreferencesFile(std::filesystem::path path, Preferences values, nlohmann::json document,
                  std::optional<std::string> unreadable);

 private:
  std::filesystem::path path_;
  std::optional<std::string> unreadable_;
  std::mutex save_mutex_;  // taken before mutex_
  mutable std::shared_mutex mutex_;
  Preferences values_;
  nlohmann::json document_;  // what the file held, unknown keys included
};

}  // namespace kestrune::storage
