/*
 * Test doubles for several platform interfaces, steered by public fields. A test sets the answers,
 * hands the object to the code under test, then reads the counters or recorded lists. Nothing here
 * locks, so use from several threads needs synchronisation outside.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"
#include "platform/display.hpp"
#include "platform/elevation.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "platform/web_runtime.hpp"

namespace kestrune::platform::testing {

class ScriptedElevation final : public Elevation {
 public:
  bool is_elevated() override { return elevated; }
  std::expected<void, ElevationError> restart_elevated() override {
    // Counted before the error check, so refused attempts show up in `restarts` too. The error
    // stays set and fails later calls until the test clears it, and success leaves `elevated`
    // unchanged.
    ++restarts;
    if (restart_error) return std::unexpected(*restart_error);
    return {};
  }
  // Where the rights come from the tunnel helper (Linux), this process goes on after it.
  bool restarts_process() const override { return !helper; }
  bool elevated = false;
  bool helper = false;
  std::optional<ElevationError> restart_error;
  int restarts = 0;
};

// Answers Yes/No from a script (No once it runs out) and records every dialog.
class ScriptedDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string kind;  // "yes_no" or "warning"
    std::string caption;
    std::string body;
  };
  bool ask_yes_no(const std::string& caption, const std::string& body) override {
    shown.push_back({"yes_no", caption, body});
    // The dialog is already recorded here, even with no answer left. With answers {true, false}
    // the calls return Yes, then No, then No from the empty script.
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  void show_warning(const std::string& caption, const std::string& body) override {
    shown.push_back({"warning", caption, body});
  }
  std::vector<bool> answers;
  std::vector<Shown> shown;
};

class ScriptedSingleInstance final : public SingleInstance {
 public:
  bool acquire() override {
    ++calls;
    // Calling again changes nothing but the count: the answer stays the same until the test sets
    // `owner`.
    return owner;
  }
  bool owner = true;
  int calls = 0;
};

class ScriptedWebRuntime final : public WebRuntime {
 public:
  std::optional<std::string> version() override { return installed; }
  WebEngineComponent component() const override { return engine; }
  // Set to nullopt to play a machine without the engine; component() still names what to install.
  std::optional<std::string> installed = "2.50.6";
  WebEngineComponent engine{.name = "WebKitGTK 4.1", .short_name = "WebKitGTK 4.1", .package = "libwebkit2gtk-4.1-0"};
};

class ScriptedDisplay final : public Display {
 public:
  bool available() override {
    ++checks;
    return present;
  }
  bool present = true;
  int checks = 0;
};

// Keeps every menu it was given.
class ScriptedTray final : public Tray {
 public:
  void set_menu(const TrayMenu& menu) override { menus.push_back(menu); }
  std::vector<TrayMenu> menus;
};

}  // namespace kestrune::platform::testing
