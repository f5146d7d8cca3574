/*
 * Decides whether the program goes on to open its window. `run_startup` passes its checks in a
 * fixed order: a display, the rights for TUN mode, the single instance and the web engine. The
 * first check that stops it returns before the launch decision is made. Questions and warnings go
 * through the platform's dialogs, in the stored language once the settings are loaded.
 */
#include "app/startup.hpp"

#include <string>

#include "app/runtime_dialog.hpp"
#include "i18n/translations.hpp"
#include "log/log.hpp"

namespace kestrune::app {
namespace {

// True when the engine is present; otherwise the user has been told and start-up ends.
bool check_web_runtime(StartupPlatform platform, const StartupConfig& config, storage::Language language) {
  if (auto version = platform.web_runtime.version()) {
    spdlog::info("WebView2 Runtime detected, version: {}", *version);
    return true;
  }
  spdlog::warn("WebView2 Runtime not found");
  auto texts = runtime_dialog_texts(language, platform.web_runtime.component());
  if (!platform.dialogs.ask_yes_no(texts.caption, texts.missing)) return false;
  if (auto opened = platform.url_opener.open(config.runtime_download_url); !opened) {
    spdlog::error("Failed to open WebView2 download page: {}", platform::describe(opened.error()));
    // The address goes straight after the text, which already ends with a line break.
    platform.dialogs.show_warning(texts.caption, texts.manual + config.runtime_download_url);
  }
  // Start-up ends even when the download page was opened, because the engine must be installed
  // before a new start can find it.
  return false;
}

}  // namespace

std::string_view elevation_failure_text(const i18n::Translations& texts, platform::ElevationError error) {
  switch (error) {
    case platform::ElevationError::AuthoriserMissing:
      return texts.tunnel_helper_no_pkexec();
    case platform::ElevationError::Refused:
      return texts.tunnel_helper_refused();
    // These two share the general text below. With no `default`, a compiler that checks enum
    // switches can point out a new value missing here.
    case platform::ElevationError::ExecutableUnknown:
    case platform::ElevationError::LaunchFailed:
      break;
  }
  return texts.tunnel_helper_failed();
}

// True means that a relaunch was asked for and this process must end. False lets start-up go on,
// whether TUN was not in use, is now permitted or has just been turned off.
bool check_tun_privileges(StartupPlatform platform, storage::Storage& settings) {
  auto mode = settings.proxy_mode();
  if (!mode.tun_enabled || platform.elevation.is_elevated()) return false;
  auto texts = i18n::translations(settings.language());
  bool yes = platform::request_elevation(platform.dialogs, std::string(texts.permission_request_title()),
                                         std::string(texts.permission_request_message()),
                                         std::string(texts.permission_authorize()));
  if (yes) {
    auto elevated = platform.elevation.restart_elevated();
    if (platform.elevation.restarts_process()) {
      // The relaunch's own result is not examined; only an unknown executable keeps this process.
      if (elevated || elevated.error() != platform::ElevationError::ExecutableUnknown) return true;
      // This process carries on with the stored TUN setting unchanged.
      return false;
    }
    // The tunnel helper runs for this process: nothing restarts and TUN stays on.
    if (elevated) return false;
    // No authorisation: the user is told, and TUN goes off as after a No.
    platform.dialogs.show_warning(std::string(texts.permission_request_title()),
                                  std::string(elevation_failure_text(texts, elevated.error())));
    spdlog::info("Tunnel helper not authorized. Disabling TUN mode.");
  } else {
    spdlog::info("User denied privileges. Disabling TUN mode.");
  }
  mode.tun_enabled = false;
  // `mode` is a copy of the whole proxy mode, so its other fields are written back as they were.
  // Once this is saved, the next start finds TUN off and returns at the top without asking.
  settings.set_proxy_mode(mode);
  (void)settings.save();
  return false;
}

StartupDecision run_startup(StartupPlatform platform, const StartupConfig& config) {
  // Comes first because the later steps may need to show dialogs.
  if (!platform.display.available()) return {.launch = false, .web_data_dir = std::nullopt, .no_display = true};
  auto language = storage::Language::System;
  if (auto settings = config.load_settings()) {
    // Runs before `acquire`, so a process about to be replaced does not yet hold the
    // single-instance claim that its successor needs. If no settings could be loaded, this check
    // is skipped and the language stays `System`.
    if (check_tun_privileges(platform, *settings)) return {};
    language = settings->language();
  }
  // The interface's own traffic bypasses proxies: the web view is created with none.
  auto started = log::Clock::now();
  spdlog::info("[Startup] main() entered");
  if (!platform.single_instance.acquire()) {
    spdlog::info("Exiting: another instance is already running");
    return {};
  }
  spdlog::info("[Startup] Single instance check passed ({}ms)", log::elapsed_ms(started));
  if (!check_web_runtime(platform, config, language)) return {};
  spdlog::info("[Startup] WebView2 check passed ({}ms)", log::elapsed_ms(started));

  StartupDecision decision{.launch = true, .web_data_dir = std::nullopt};
  // A second clock: the times logged below count from here, not from `started`.
  auto desktop = log::Clock::now();
  spdlog::info("[Startup] Beginning desktop initialization...");
  // Without a configured directory, `web_data_dir` stays empty.
  if (config.data_dir) {
    spdlog::info("WebView2 data directory: {}", config.data_dir->string());
    decision.web_data_dir = config.data_dir;
  }
  spdlog::info("[Startup] Creating window config... ({}ms)", log::elapsed_ms(desktop));
  spdlog::info("[Startup] Launching desktop application... ({}ms)", log::elapsed_ms(desktop));
  return decision;
}

}  // namespace kestrune::app
