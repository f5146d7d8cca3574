#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "components/settings/settings_api.hpp"
#include "platform/dialogs.hpp"
#include "platform/elevation.hpp"

namespace kestrune::testing {

class ScriptedSettingsApi final : public components::SettingsApi {
 public:
  asio::awaitable<void> update_language(i18n::Language language) override {
    languages.push_back(language);
    co_return;
  }
  asio::awaitable<void> logout() override {
    ++logouts;
    co_return;
  }
  std::vector<i18n::Language> languages;
  int logouts = 0;
};

// Answers the permission question from a script and notes on which thread it was asked.
class AnsweringDialogs final : public platform::Dialogs {
 public:
  bool ask_yes_no(const std::string& caption, const std::string& body) override {
    asked.push_back({caption, body});
    asked_on = std::this_thread::get_id();
    return answer;
  }
  void show_warning(const std::string& caption, const std::string& body) override { warned.push_back({caption, body}); }
  bool answer = false;
  std::vector<std::pair<std::string, std::string>> warned;
  std::vector<std::pair<std::string, std::string>> asked;
  std::optional<std::thread::id> asked_on;
};

// Records the settings as saved at the moment the elevated restart was requested.
class RecordingElevation final : public platform::Elevation {
 public:
  explicit RecordingElevation(std::shared_ptr<app::MemorySettings> settings) : settings_(std::move(settings)) {}
  bool is_elevated() override { return elevated; }
  std::expected<void, platform::ElevationError> restart_elevated() override {
    saved_at_restart.push_back(settings_->saved());
    if (fails) return std::unexpected(error);
    return {};
  }
  // Where the rights come from the tunnel helper, nothing restarts.
  bool restarts_process() const override { return !helper; }
  bool elevated = false;
  bool fails = false;
  bool helper = false;
  platform::ElevationError error = platform::ElevationError::LaunchFailed;
  std::vector<storage::StorageData> saved_at_restart;

 private:
  std::shared_ptr<app::MemorySettings> settings_;
};

}  // namespace kestrune::testing
