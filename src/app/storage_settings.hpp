/*
 * Adapts two stores to the one Settings interface: most calls go to the settings store, and the
 * two preference calls go to the preferences file. The adapter keeps no values of its own. Its
 * setters do not call `save`, which is a separate step whose error is handed back to the caller.
 */
#pragma once

#include <memory>

#include "app/settings.hpp"
#include "storage/preferences.hpp"
#include "storage/storage.hpp"

namespace kestrune::app {

// The application's settings over the encrypted settings store, and the preferences file beside it.
class StorageSettings final : public Settings {
 public:
  // The storage must not be null, since its config path is read here to find the preferences file.
  explicit StorageSettings(std::shared_ptr<storage::Storage> storage)
      : storage_(std::move(storage)),
        preferences_(storage::PreferencesFile::load(storage::PreferencesFile::beside(storage_->config_path()))) {}
  storage::StorageData snapshot() const override { return storage_->snapshot(); }
  void set_theme(storage::Theme theme) override { storage_->set_theme(theme); }
  void set_language(storage::Language language) override { storage_->set_language(language); }
  void set_connection_mode(storage::ConnectionMode mode) override { storage_->set_connection_mode(mode); }
  void set_proxy_mode(storage::ProxyMode mode) override { storage_->set_proxy_mode(mode); }
  void set_window_position(std::pair<std::int32_t, std::int32_t> position) override {
    storage_->set_window_position(position);
  }
  void set_last_server_id(std::int64_t id) override { storage_->set_last_server_id(id); }
  void set_auto_select_server(bool value) override { storage_->set_auto_select_server(value); }
  std::expected<void, storage::SaveError> save() override { return storage_->save(); }
  storage::Preferences preferences() const override { return preferences_->values(); }
  // The caller edits the preferences through the callback, and a failed save comes back as the
  // error.
  std::expected<void, storage::PreferencesSaveError> update_preferences(
      const std::function<void(storage::Preferences&)>& change) override {
    return preferences_->update(change);
  }
  const std::shared_ptr<storage::Storage>& storage() const { return storage_; }

 private:
  // Must stay declared before `preferences_`: members are initialised in declaration order, and
  // the initialiser of `preferences_` reads this pointer.
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<storage::PreferencesFile> preferences_;
};

}  // namespace kestrune::app
