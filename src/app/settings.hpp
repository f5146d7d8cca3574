#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <utility>

#include "storage/preferences.hpp"
#include "storage/storage.hpp"
#include "storage/storage_data.hpp"

namespace kestrune::app {

// What the application core needs of the settings store (set, then save the whole file).
class Settings {
 public:
  virtual ~Settings() = default;
  virtual storage::StorageData snapshot() const = 0;
  virtual void set_theme(storage::Theme theme) = 0;
  virtual void set_language(storage::Language language) = 0;
  virtual void set_connection_mode(storage::ConnectionMode mode) = 0;
  virtual void set_proxy_mode(storage::ProxyMode mode) = 0;
  virtual void set_window_position(std::pair<std::int32_t, std::int32_t> position) = 0;
  virtual void set_last_server_id(std::int64_t id) = 0;
  virtual void set_auto_select_server(bool value) = 0;
  virtual std::expected<void, storage::SaveError> save() = 0;
  // The client's own switches, kept in their own file.
  virtual storage::Preferences preferences() const = 0;
  // Changes the stored switches in one step, so concurrent changes of different switches all stay.
  virtual std::expected<void, storage::PreferencesSaveError> update_preferences(
      const std::function<void(storage::Preferences&)>& change) = 0;
};

// Settings kept in memory only: the test double, and the stand-in while no store is built.
class MemorySettings final : public Settings {
 public:
  explicit MemorySettings(storage::StorageData data = {}) : data_(std::move(data)) {}
  storage::StorageData snapshot() const override { return data_; }
  void set_theme(storage::Theme theme) override { data_.theme = theme; }
  void set_language(storage::Language language) override { data_.language = language; }
  void set_connection_mode(storage::ConnectionMode mode) override { data_.connection_mode = mode; }
  void set_proxy_mode(storage::ProxyMode mode) override { data_.proxy_mode = mode; }
  void set_window_position(std::pair<std::int32_t, std::int32_t> position) override {
    data_.window_position = position;
  }
  void set_last_server_id(std::int64_t id) override { data_.last_server_id = id; }
  void set_auto_select_server(bool value) override { data_.auto_select_server = value; }
  std::expected<void, storage::SaveError> save() override {
    ++saves_;
    saved_ = data_;
    return {};
  }
  storage::Preferences preferences() const override { return preferences_; }
  std::expected<void, storage::PreferencesSaveError> update_preferences(
      const std::function<void(storage::Preferences&)>& change) override {
    change(preferences_);
    return {};
  }
  // The record as of the last save.
  const storage::StorageData& saved() const { return saved_; }
  int saves() const { return saves_; }

 private:
  storage::StorageData data_;
  storage::StorageData saved_;
  storage::Preferences preferences_;
  int saves_ = 0;
};

}  // namespace kestrune::app
