/*
 * Runs the start-up sequence against scripted platform services and real settings files in a
 * temporary folder. Each test writes settings, scripts the answers and failures, calls the
 * sequence once per case, then checks the decision, the dialogs shown and the settings read back
 * from disk. The order of the steps is itself under test: display, then the privilege question,
 * then the single instance check, then the web runtime. Tests pin that order by making a later
 * step fail as well and checking that it was never reached.
 */
#include <gtest/gtest.h>

#include "app/runtime_dialog.hpp"
#include "app/startup.hpp"
#include "i18n/translations.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "platform/testing/scripted_platform.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrune;
using platform::testing::ScriptedDialogs;
using platform::testing::ScriptedDisplay;
using platform::testing::ScriptedElevation;
using platform::testing::ScriptedSingleInstance;
using platform::testing::ScriptedWebRuntime;

// Holds the scripted services with their default answers, so a test sets only what differs from a
// start that succeeds. The loops reuse these objects and must reset whatever the previous round
// changed.
class Startup : public ::testing::Test {
 protected:
  storage::StorageDirs dirs() const { return {temp_.path() / "config", temp_.path() / "home"}; }
  // Reads from disk on each call and keeps nothing, so a check made after start() sees what was
  // really saved and not a value left in memory.
  std::shared_ptr<storage::Storage> load() const {
    return storage::Storage::load(dirs(), storage::CipherConfig::from_environment());
  }
  // Writes the settings file the next start will find.
  void store(storage::ProxyMode mode, storage::Language language = storage::Language::En) {
    // Starts from what is already on disk and changes only these two settings. A failed save marks
    // the test as failed but returns only from this helper, not from the calling test.
    auto settings = load();
    settings->set_proxy_mode(mode);
    settings->set_language(language);
    ASSERT_TRUE(settings->save());
  }
  // Passes loading as a callback, so the settings are read when the sequence asks for them and not
  // when the configuration is built.
  app::StartupDecision start() {
    app::StartupConfig config{
        .load_settings = [this] { return load(); },
        .data_dir = temp_.path() / "data",
        .runtime_download_url = "https://runtime.example/download",
    };
    return app::run_startup({display, elevation, dialogs, instance, runtime, opener}, config);
  }

  kestrune::testing::TempDir temp_;
  kestrune::testing::LogCapture log;
  ScriptedDisplay display;
  ScriptedElevation elevation;
  ScriptedDialogs dialogs;
  ScriptedSingleInstance instance;
  ScriptedWebRuntime runtime;
  platform::RecordingUrlOpener opener;
};

TEST_F(Startup, DenyingTheQuestionTurnsTunOffKeepsTheMixedProxyAndLaunches) {
  store({.tun_enabled = true, .mixed_enabled = true, .mixed_port = 7890});
  // The single scripted answer refuses the privilege question.
  dialogs.answers = {false};

  auto decision = start();

  EXPECT_TRUE(decision.launch);
  EXPECT_EQ(elevation.restarts, 0);
  // Only the TUN flag changes. The mixed proxy and its port 7890 come through untouched, which is
  // what leaves Proxy Mode usable.
  EXPECT_EQ(load()->proxy_mode(),
            (storage::ProxyMode{.tun_enabled = false, .mixed_enabled = true, .mixed_port = 7890}));
  EXPECT_TRUE(log.has(spdlog::level::info, "User denied privileges. Disabling TUN mode."));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].caption, "Permission Request");
  EXPECT_EQ(dialogs.shown[0].body,
            "Using System Proxy requires administrator privileges. Without authorization, only Proxy Mode will be "
            "available.\n\nAuthorize");
}

TEST_F(Startup, WithoutADisplayNothingIsAskedOrChanged) {
  // TUN on and not elevated: the question would be asked first, and could not be shown.
  store({.tun_enabled = true, .mixed_enabled = true, .mixed_port = 7890});
  display.present = false;
  // Removing the runtime as well means that a display check placed too late would show up as a
  // dialog.
  runtime.installed.reset();

  auto decision = start();

  EXPECT_FALSE(decision.launch);
  // A separate flag tells this ending apart from the other reasons for not launching.
  EXPECT_TRUE(decision.no_display);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(elevation.restarts, 0);
  // The single instance claim is not even tried without a display.
  EXPECT_EQ(instance.calls, 0);
  EXPECT_EQ(load()->proxy_mode(), (storage::ProxyMode{.tun_enabled = true, .mixed_enabled = true, .mixed_port = 7890}));
  EXPECT_FALSE(log.has("User denied privileges"));
}

TEST_F(Startup, AcceptingTheQuestionRequestsTheElevatedCopyAndEndsWithoutAWindow) {
  store({.tun_enabled = true, .mixed_enabled = false, .mixed_port = 1080});
  dialogs.answers = {true};

  auto decision = start();

  EXPECT_FALSE(decision.launch);
  EXPECT_EQ(elevation.restarts, 1);
  // This process must end before making the single instance claim, otherwise the elevated copy
  // could find it already taken.
  EXPECT_EQ(instance.calls, 0);
  // TUN stays enabled on disk, ready for the elevated copy to load.
  EXPECT_TRUE(load()->proxy_mode().tun_enabled);
}

// Once the user has agreed, a launch failure does not fall back to an unelevated window. Like the
// successful case, it stops before the single instance check.
TEST_F(Startup, AFailedLaunchOfTheElevatedCopyStillEndsThisProcess) {
  store({.tun_enabled = true, .mixed_enabled = false, .mixed_port = 1080});
  dialogs.answers = {true};
  elevation.restart_error = platform::ElevationError::LaunchFailed;

  EXPECT_FALSE(start().launch);
  EXPECT_EQ(instance.calls, 0);
}

TEST_F(Startup, AnUnknownExecutableKeepsStartingUnelevatedWithTunStillOn) {
  store({.tun_enabled = true, .mixed_enabled = false, .mixed_port = 1080});
  dialogs.answers = {true};
  // This error differs from LaunchFailed: start-up goes on, and TUN stays on because the user did
  // not refuse.
  elevation.restart_error = platform::ElevationError::ExecutableUnknown;

  EXPECT_TRUE(start().launch);
  EXPECT_TRUE(load()->proxy_mode().tun_enabled);
  EXPECT_FALSE(log.has("User denied privileges"));
}

TEST_F(Startup, AnAuthorisedTunnelHelperKeepsThisProcessAndTun) {
  store({.tun_enabled = true, .mixed_enabled = false, .mixed_port = 1080});
  dialogs.answers = {true};
  // With a helper, the same elevation call authorises it instead of replacing this process. That
  // is why the restart counter still reaches 1 while start-up carries on to the single instance
  // check.
  elevation.helper = true;

  auto decision = start();

  EXPECT_TRUE(decision.launch);
  EXPECT_EQ(elevation.restarts, 1);
  EXPECT_EQ(instance.calls, 1);
  EXPECT_TRUE(load()->proxy_mode().tun_enabled);
  EXPECT_EQ(dialogs.shown.size(), 1u);
}

// Without a helper LaunchFailed ends the process, but here each of the three errors only costs the
// TUN mode. The user is told why, and the window still launches.
TEST_F(Startup, AHelperThatCannotBeAuthorisedIsToldAndTurnsTunOff) {
  struct Case {
    platform::ElevationError error;
    const char* told;
  };
  const Case cases[] = {
      {platform::ElevationError::AuthoriserMissing,
       "System Proxy needs pkexec to ask for administrator authorization, and it is not installed. Only Proxy Mode "
       "will be available."},
      {platform::ElevationError::Refused, "Authorization was not given. Only Proxy Mode will be available."},
      {platform::ElevationError::LaunchFailed,
       "The tunnel helper could not be started. Only Proxy Mode will be available."},
  };
  for (const auto& c : cases) {
    // Written again in each round because the previous one saved TUN as off, and with TUN off no
    // question would be asked.
    store({.tun_enabled = true, .mixed_enabled = true, .mixed_port = 7890});
    dialogs.answers = {true};
    dialogs.shown.clear();
    elevation.helper = true;
    elevation.restart_error = c.error;

    EXPECT_TRUE(start().launch) << c.told;
    // The first dialog is the question and the second is the warning. The count is asserted
    // because index 1 is read next.
    ASSERT_EQ(dialogs.shown.size(), 2u) << c.told;
    EXPECT_EQ(dialogs.shown[1].kind, "warning");
    EXPECT_EQ(dialogs.shown[1].caption, "Permission Request");
    EXPECT_EQ(dialogs.shown[1].body, c.told);
    EXPECT_EQ(load()->proxy_mode(),
              (storage::ProxyMode{.tun_enabled = false, .mixed_enabled = true, .mixed_port = 7890}));
  }
  EXPECT_TRUE(log.has(spdlog::level::info, "Tunnel helper not authorized. Disabling TUN mode."));
}

TEST_F(Startup, NoQuestionIsAskedWhenTunIsOffOrTheProcessIsElevated) {
  struct Case {
    bool tun;
    bool elevated;
  };
  // These are three of the four combinations. The one left out, TUN on without elevation, is the
  // only one that asks.
  for (auto c : {Case{false, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "tun=" << c.tun << " elevated=" << c.elevated);
    store({.tun_enabled = c.tun, .mixed_enabled = true, .mixed_port = 1080});
    elevation.elevated = c.elevated;
    dialogs.shown.clear();

    EXPECT_TRUE(start().launch);
    EXPECT_TRUE(dialogs.shown.empty());
    // Skipping the question must not alter the stored choice, in particular when an elevated
    // process starts with TUN on.
    EXPECT_EQ(load()->proxy_mode().tun_enabled, c.tun);
  }
}

TEST_F(Startup, TheQuestionSpeaksTheStoredLanguage) {
  store({.tun_enabled = true, .mixed_enabled = false, .mixed_port = 1080}, storage::Language::Ko);

  // The decision is ignored, since only the wording of the question matters here.
  start();

  auto korean = i18n::translations(storage::Language::Ko);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  // The expected texts come from the translation table, so rewording a translation does not break
  // this test. It checks only that the stored language was used.
  EXPECT_EQ(dialogs.shown[0].caption, korean.permission_request_title());
  EXPECT_TRUE(dialogs.shown[0].body.ends_with(std::string(korean.permission_authorize())));
}

TEST_F(Startup, ASecondInstanceEndsBeforeCheckingTheRuntime) {
  store({.tun_enabled = false, .mixed_enabled = true, .mixed_port = 1080});
  instance.owner = false;
  // Were the runtime checked first, its absence would open a dialog, and the last check below
  // would fail.
  runtime.installed.reset();

  EXPECT_FALSE(start().launch);
  EXPECT_TRUE(log.has(spdlog::level::info, "Exiting: another instance is already running"));
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Startup, AMissingRuntimeEndsAfterItsDialogs) {
  struct Case {
    const char* name;
    bool yes;
    std::optional<platform::OpenUrlError> open_error;
    std::size_t dialogs;
    std::size_t opened;
  };
  // The numbers are the dialogs shown and the attempts to open the page. Declining gives one
  // dialog and no attempt, and accepting gives one of each. When the browser fails, the attempt
  // still counts and a second dialog offers the address, giving 2 and 1.
  for (const auto& c : {Case{"no", false, std::nullopt, 1, 0}, Case{"yes", true, std::nullopt, 1, 1},
                        Case{"yes, browser fails", true, platform::OpenUrlError::LaunchFailed, 2, 1}}) {
    SCOPED_TRACE(c.name);
    store({.tun_enabled = false, .mixed_enabled = true, .mixed_port = 1080});
    runtime.installed.reset();
    dialogs.shown.clear();
    dialogs.answers = {c.yes};
    opener.opened.clear();
    opener.error = c.open_error;

    EXPECT_FALSE(start().launch);
    EXPECT_TRUE(log.has(spdlog::level::warn, "WebView2 Runtime not found"));
    ASSERT_EQ(dialogs.shown.size(), c.dialogs);
    EXPECT_EQ(dialogs.shown[0].caption, "Kestrune VPN - Missing Runtime Component");
    EXPECT_EQ(opener.opened.size(), c.opened);
    if (c.open_error) {
      EXPECT_TRUE(
          log.has(spdlog::level::err, "Failed to open WebView2 download page: the browser could not be started"));
      // Index 1 exists only in the failing case, where the count above has already been asserted
      // as 2.
      EXPECT_TRUE(dialogs.shown[1].body.ends_with("manually:\nhttps://runtime.example/download"));
    }
  }
}

// The runtime dialog names what the platform installs: on Linux the web engine and its package,
// in the stored language.
TEST_F(Startup, TheMissingRuntimeDialogNamesTheEnginesPackageInTheStoredLanguage) {
  // Each row spells the expected text out instead of taking it from the translation table, so a
  // changed translation must be changed here too.
  struct Case {
    storage::Language language;
    std::string caption;
    std::string opening;  // the question's first line
  };
  const Case cases[] = {
      {storage::Language::En, "Kestrune VPN - Missing Runtime Component",
       "WebKitGTK 4.1 (package libwebkit2gtk-4.1-0) was not detected on your system."},
      {storage::Language::ZhCN, "Kestrune VPN - 缺少运行组件",
       "系统中未检测到 WebKitGTK 4.1（软件包 libwebkit2gtk-4.1-0）。"},
      {storage::Language::ZhTW, "Kestrune VPN - 缺少執行元件",
       "系統中未偵測到 WebKitGTK 4.1（套件 libwebkit2gtk-4.1-0）。"},
      {storage::Language::Ja, "Kestrune VPN - ランタイムコンポーネントがありません",
       "WebKitGTK 4.1（パッケージ libwebkit2gtk-4.1-0） がシステムに見つかりません。"},
      {storage::Language::Ko, "Kestrune VPN - 런타임 구성 요소 없음",
       "시스템에서 WebKitGTK 4.1(패키지 libwebkit2gtk-4.1-0)을(를) 찾을 수 없습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(i18n::to_string(c.language)));
    store({.tun_enabled = false, .mixed_enabled = true, .mixed_port = 1080}, c.language);
    runtime.installed.reset();
    dialogs.shown.clear();
    dialogs.answers = {true};
    // Makes opening the page fail after the user accepts, so each language also shows its second
    // dialog.
    opener.error = platform::OpenUrlError::LaunchFailed;

    EXPECT_FALSE(start().launch);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].caption, c.caption);
    // Cuts the body at its first line break, so only the sentence naming the component is
    // compared.
    EXPECT_EQ(dialogs.shown[0].body.substr(0, dialogs.shown[0].body.find('\n')), c.opening);
    // The platform's own component must be named, with no trace of the other platform's name in
    // the dialog.
    EXPECT_EQ(dialogs.shown[0].body.find("WebView2"), std::string::npos);
    EXPECT_EQ(dialogs.shown[1].caption, c.caption);
    EXPECT_NE(dialogs.shown[1].body.find("WebKitGTK 4.1"), std::string::npos);
    // The colon before the address may be the plain or the full-width one, depending on the
    // language. The address must follow it on a line of its own and end the body.
    EXPECT_TRUE(dialogs.shown[1].body.ends_with(":\nhttps://runtime.example/download") ||
                dialogs.shown[1].body.ends_with("：\nhttps://runtime.example/download"));
  }
}

// An empty package drops the bracketed part completely, leaving no empty brackets behind. The full
// name is used in the first text and the short name in the second. The second ends with a line
// break so that the download address can be appended to it.
TEST(RuntimeDialog, APlatformWithoutAPackageNamesTheComponentAlone) {
  auto texts = app::runtime_dialog_texts(
      storage::Language::En,
      {.name = "Microsoft Edge WebView2 Runtime", .short_name = "WebView2 Runtime", .package = ""});
  EXPECT_EQ(texts.missing,
            "Microsoft Edge WebView2 Runtime was not detected on your system.\n\nThis component is required to run "
            "this application.\n\nClick 'Yes' to open the download page, install the runtime,\nthen restart the "
            "application. Click 'No' to exit.");
  EXPECT_EQ(texts.manual,
            "Unable to open the browser automatically.\n\nPlease visit the following URL to download the WebView2 "
            "Runtime manually:\n");
}

TEST_F(Startup, ASuccessfulStartLogsEachStepAndHandsOverTheDataFolder) {
  store({.tun_enabled = false, .mixed_enabled = true, .mixed_port = 1080});

  auto decision = start();

  EXPECT_TRUE(decision.launch);
  // The folder is handed over exactly as configured, with nothing appended.
  EXPECT_EQ(decision.web_data_dir, temp_.path() / "data");
  // Lines that carry a duration or a path are given only up to that point, since the rest varies
  // between runs. The loop checks that each line is present, not the order they came in.
  for (const char* line : {"[Startup] main() entered", "[Startup] Single instance check passed (",
                           "WebView2 Runtime detected, version: 2.50.6", "[Startup] WebView2 check passed (",
                           "[Startup] Beginning desktop initialization...",
                           "WebView2 data directory: ", "[Startup] Creating window config... ("}) {
    EXPECT_TRUE(log.has(spdlog::level::info, line)) << line;
  }
}

}  // namespace
