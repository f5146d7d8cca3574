// The settings page model against scripted API, elevation and dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "components/settings/core_version.hpp"
#include "components/settings/launch_at_login.hpp"
#include "components/settings/port.hpp"
#include "components/settings/settings.hpp"
#include "platform/autostart.hpp"
#include "settings_doubles.hpp"
#include "support/temp_dir.hpp"
#include "vpn/testing/fake_core_library.hpp"

namespace {

using namespace kestrune;
namespace kt = kestrune::testing;
using components::Settings;
using nlohmann::json;
using storage::ConnectionMode;
using storage::Language;
using storage::ProxyMode;

// Compared in full with the dialog body, so a change to the English translation has to be made
// here too.
constexpr auto permission_body =
    "Enabling System Proxy requires restarting the app with administrator privileges. Without authorization, only "
    "Proxy Mode will be available.\n\nRestart";

// Binary mode keeps line ends as written, so a search for text with "\n" matches the real bytes. A
// file that cannot be opened gives an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the text is on disk when the
// function returns. It creates no folders.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Mounts the settings page with doubles for the API, elevation, dialogs and core library. mount()
// can be called several times in a test: it replaces settings, elevation, store, router, context
// and page, while dialogs_, api_, exits_, autostart_ and preferences_ carry over.
class SettingsPage : public ::testing::Test {
 protected:
  void mount(ProxyMode proxy = {}, ConnectionMode mode = ConnectionMode::Intelligent,
             std::optional<asio::any_io_executor> pool = std::nullopt) {
    // Takes the old page down in dependency order: the page first, then its leftover handlers run
    // while the store still exists, then the context that refers to the router and store, then the
    // router.
    page_.reset();
    settle();
    context_.reset();
    router_.reset();
    storage::StorageData stored;
    stored.proxy_mode = proxy;
    stored.connection_mode = mode;
    // Fresh settings also start a fresh saves() count, which the tests that expect 0 rely on.
    settings_ = std::make_shared<app::MemorySettings>(stored);
    (void)settings_->update_preferences([this](storage::Preferences& stored) { stored = preferences_; });
    services_.storage = settings_;
    // A new double has elevated, fails and helper set to false, so a test must set them after
    // mount(), and again after a second one.
    elevation_ = std::make_unique<kt::RecordingElevation>(settings_);
    app::StoreInit init;
    // Starts signed in, so that the logout test has a session to end and the malformed logout has
    // one to leave alone.
    init.has_access_token = true;
    // Store and settings start with the same modes; otherwise a check that compares them could
    // fail before any command ran.
    init.connection_mode = mode;
    init.proxy_mode = proxy;
    // With the loop's executor the store can publish while settle() runs, so command() needs no
    // flush of its own.
    store_ = std::make_unique<app::Store>(init, io_.get_executor());
    router_ = std::make_unique<app::Router>(*store_);
    router_->navigate(app::Route::SettingsPage);
    // Without a pool argument, pool work goes to the same loop, so dialogs and saves finish on the
    // test thread inside settle().
    context_.emplace(app::PageContext{*store_, *router_, commands_, io_.get_executor(),
                                      pool.value_or(io_.get_executor()), services_});
    // Set before the page is built, so that the first published view can already show it.
    core_.set_version("dev-core 1.2");
    // The last callback stands for leaving the process: it counts the request, and the test goes
    // on.
    components::SettingsDeps deps{api_, elevation_.get(), &dialogs_,
                                  [this]() -> std::expected<vpn::CoreLibrary*, std::string> { return &core_; },
                                  [this] { ++exits_; }};
    // Stays null unless a test fills it before mount(); the page then disables the launch switch.
    deps.autostart = autostart_;
    page_ = std::make_unique<Settings>(*context_, std::move(deps));
    settle();
  }
  ~SettingsPage() override {
    // Handlers that outlive the page run here, while the store and the other members are still
    // alive.
    page_.reset();
    settle();
  }
  void settle() {
    io_.restart();
    // run() returns when the loop has no work left, so a page that kept a timer or wait open for
    // good would hang the test here.
    io_.run();
  }
  // Runs the loop until the command's whole effect is done, including a scripted dialog answer. To
  // see a state in between, a test calls dispatch() itself.
  std::expected<void, app::CommandError> command(const std::string& name, const json& args = json::object()) {
    auto result = commands_.dispatch(name, args);
    settle();
    return result;
  }
  const json& published() { return store_->pages()["settings"]; }
  // Refers to the current settings_, which mount() replaces, so a reference must not be kept
  // across a second mount.
  const storage::StorageData& saved() const { return settings_->saved(); }

  // Declared first and so destroyed last, after the store, context and page that use its executor.
  asio::io_context io_;
  std::shared_ptr<app::MemorySettings> settings_;
  app::AppState services_;
  std::unique_ptr<app::Store> store_;
  std::unique_ptr<app::Router> router_;
  app::CommandRegistry commands_;
  std::optional<app::PageContext> context_;
  std::shared_ptr<kt::ScriptedSettingsApi> api_ = std::make_shared<kt::ScriptedSettingsApi>();
  std::unique_ptr<kt::RecordingElevation> elevation_;
  kt::AnsweringDialogs dialogs_;
  vpn::testing::FakeCoreLibrary core_;
  // Not reset by mount(), so a check at the end of a test covers its earlier mounts as well.
  int exits_ = 0;
  std::shared_ptr<platform::Autostart> autostart_;
  storage::Preferences preferences_;  // what the preferences file holds at mount
  std::unique_ptr<Settings> page_;
};

TEST_F(SettingsPage, TheLastProxyModeLeftOnCannotBeSwitchedOff) {
  struct Case {
    bool tun, mixed;
    bool system_disabled, local_disabled;
  };
  // With one mode on, that mode's own switch is locked: tun alone locks the system switch, mixed
  // alone the local one. With both on, neither is locked.
  for (auto c : {Case{true, false, true, false}, Case{false, true, false, true}, Case{true, true, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "tun " << c.tun << " mixed " << c.mixed);
    mount(ProxyMode{c.tun, c.mixed, 1080});
    elevation_->elevated = true;
    EXPECT_EQ(published()["system_switch_disabled"], c.system_disabled);
    EXPECT_EQ(published()["local_switch_disabled"], c.local_disabled);

    // Picks the switch of a mode that is on, which in the first two cases is the locked one. The
    // command is still accepted there; it just has no effect.
    ASSERT_TRUE(command(c.tun ? "settings.toggle_system_proxy" : "settings.toggle_local_proxy"));
    auto after = store_->proxy_mode();
    if (c.tun && c.mixed) {
      EXPECT_FALSE(after.tun_enabled);
      EXPECT_EQ(saved().proxy_mode, after);
    } else if (c.tun) {
      EXPECT_EQ(after, (ProxyMode{true, false, 1080}));
      // Zero saves shows that the refused change was not written at all, not even written and then
      // undone.
      EXPECT_EQ(settings_->saves(), 0);
    } else {
      EXPECT_EQ(after, (ProxyMode{false, true, 1080}));
      EXPECT_EQ(settings_->saves(), 0);
    }
  }
}

TEST_F(SettingsPage, SwitchingTheLocalProxyStoresItAtOnceAndKeepsTheTypedPort) {
  mount(ProxyMode{true, true, 1080});
  // 70000 is above 65535, so it stays as typed text and the stored port remains 1080 through both
  // toggles.
  ASSERT_TRUE(command("settings.edit_port", {{"text", "70000"}}));
  ASSERT_TRUE(command("settings.toggle_local_proxy"));
  EXPECT_EQ(saved().proxy_mode, (ProxyMode{true, false, 1080}));
  ASSERT_TRUE(command("settings.toggle_local_proxy"));
  EXPECT_EQ(saved().proxy_mode, (ProxyMode{true, true, 1080}));
  EXPECT_EQ(published()["port_text"], "70000");
  // The tunnel was on throughout, and changing the local proxy needs no rights.
  EXPECT_TRUE(dialogs_.asked.empty());
}

TEST_F(SettingsPage, OnlyValidPortTextIsStoredWhileTheFieldShowsWhatWasTyped) {
  mount(ProxyMode{true, true, 1080});
  EXPECT_EQ(published()["port_text"], "1080");
  // The cases share one mounted page, so their order matters: "08080" stores 8080, "+1080" brings
  // 1080 back, the next four texts leave it, "65535" stores the upper limit, and "1" at the end
  // stores the lower one.
  struct Case {
    const char* text;
    std::uint16_t stored;
  };
  // Each refused text leaves the port of the case before it.
  for (auto c : {Case{"08080", 8080}, Case{"+1080", 1080}, Case{"0", 1080}, Case{"-1", 1080}, Case{"65536", 1080},
                 Case{"", 1080}, Case{"65535", 65535}, Case{"1 ", 65535}, Case{"+-1", 65535}, Case{"++1", 65535},
                 Case{"12a", 65535}, Case{"99999999999", 65535}, Case{"1", 1}}) {
    SCOPED_TRACE(c.text);
    // Bad port text is not a bad command: it is accepted and shown, and just the storing is
    // skipped. A port sent as a number is refused instead.
    ASSERT_TRUE(command("settings.edit_port", {{"text", c.text}}));
    EXPECT_EQ(published()["port_text"], c.text);
    EXPECT_EQ(store_->proxy_mode().mixed_port, c.stored);
    EXPECT_EQ(saved().proxy_mode.mixed_port, c.stored);
    // Storing a port must not change which modes are on.
    EXPECT_TRUE(saved().proxy_mode.tun_enabled && saved().proxy_mode.mixed_enabled);
  }
}

TEST_F(SettingsPage, ChoosingGlobalWithoutRightsAndDecliningKeepsSmart) {
  // Default arguments: the mode is Intelligent and the new elevation double has no rights, so
  // choosing Global has to ask.
  mount();
  dialogs_.answer = false;
  ASSERT_TRUE(command("settings.set_connection_mode", {{"mode", "Global"}}));
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(dialogs_.asked[0].first, "Permission Needed");
  EXPECT_EQ(dialogs_.asked[0].second, permission_body);
  EXPECT_EQ(store_->connection_mode(), ConnectionMode::Intelligent);
  EXPECT_EQ(settings_->snapshot().connection_mode, ConnectionMode::Intelligent);
  // An empty list means that No never got as far as the restart call.
  EXPECT_TRUE(elevation_->saved_at_restart.empty());
  EXPECT_EQ(published()["prompting"], false);
}

TEST_F(SettingsPage, ChoosingGlobalWithoutRightsAndAcceptingStoresGlobalAndTheTunnelBeforeRestarting) {
  mount(ProxyMode{false, true, 2080});
  dialogs_.answer = true;
  ASSERT_TRUE(command("settings.set_connection_mode", {{"mode", "Global"}}));
  // The double copies the saved settings at the moment of the call, so this entry shows what the
  // restarted process would load.
  ASSERT_EQ(elevation_->saved_at_restart.size(), 1u);
  const auto& at_restart = elevation_->saved_at_restart[0];
  EXPECT_EQ(at_restart.connection_mode, ConnectionMode::Global);
  // Global switches the tunnel on as well: {false, true, 2080} becomes {true, true, 2080}, with
  // local proxy and port untouched.
  EXPECT_EQ(at_restart.proxy_mode, (ProxyMode{true, true, 2080}));
  EXPECT_EQ(exits_, 1);
}

TEST_F(SettingsPage, AFailedRestartKeepsTheProcessRunning) {
  mount(ProxyMode{false, true, 1080});
  dialogs_.answer = true;
  elevation_->fails = true;
  ASSERT_TRUE(command("settings.toggle_system_proxy"));
  ASSERT_EQ(elevation_->saved_at_restart.size(), 1u);
  // The choice is saved before the restart is attempted, so it is on record even though the
  // attempt fails.
  EXPECT_TRUE(elevation_->saved_at_restart[0].proxy_mode.tun_enabled);
  // Exiting depends on a successful restart; otherwise the user would be left with no running
  // program.
  EXPECT_EQ(exits_, 0);
}

TEST_F(SettingsPage, WithTheTunnelHelperYesAuthorisesItAndStoresTheChoiceWithoutRestarting) {
  mount(ProxyMode{false, true, 1080});
  elevation_->helper = true;
  dialogs_.answer = true;
  ASSERT_TRUE(command("settings.toggle_system_proxy"));
  // The same elevation call is made, but with the helper it asks for authorisation, and its
  // success leads to no exit.
  EXPECT_EQ(elevation_->saved_at_restart.size(), 1u);
  EXPECT_EQ(saved().proxy_mode, (ProxyMode{true, true, 1080}));
  EXPECT_EQ(store_->proxy_mode(), (ProxyMode{true, true, 1080}));
  EXPECT_EQ(exits_, 0);
  EXPECT_TRUE(dialogs_.warned.empty());
  EXPECT_EQ(published()["prompting"], false);

  mount(ProxyMode{false, true, 2080});
  // The second mount() made a new elevation double, so the flag has to be set again.
  elevation_->helper = true;
  dialogs_.answer = true;
  ASSERT_TRUE(command("settings.set_connection_mode", {{"mode", "Global"}}));
  EXPECT_EQ(saved().connection_mode, ConnectionMode::Global);
  EXPECT_EQ(saved().proxy_mode, (ProxyMode{true, true, 2080}));
  EXPECT_EQ(store_->connection_mode(), ConnectionMode::Global);
  EXPECT_EQ(exits_, 0);
}

TEST_F(SettingsPage, AHelperThatCannotBeAuthorisedIsToldAndTheChoiceReverts) {
  struct Case {
    platform::ElevationError error;
    const char* told;
  };
  const Case cases[] = {
      {platform::ElevationError::Refused, "Authorization was not given. Only Proxy Mode will be available."},
      {platform::ElevationError::AuthoriserMissing,
       "System Proxy needs pkexec to ask for administrator authorization, and it is not installed. Only Proxy Mode "
       "will be available."},
  };
  for (const auto& c : cases) {
    mount(ProxyMode{false, true, 1080});
    // With a helper, a failed call means the rights were not given. The page then warns and takes
    // the choice back, and the process goes on.
    elevation_->helper = true;
    elevation_->fails = true;
    elevation_->error = c.error;
    dialogs_.answer = true;
    // dialogs_ outlives mount(), so the warning of the case before would otherwise be counted
    // again.
    dialogs_.warned.clear();
    ASSERT_TRUE(command("settings.toggle_system_proxy"));
    EXPECT_EQ(store_->proxy_mode(), (ProxyMode{false, true, 1080})) << c.told;
    // The choice had been taken over before the call, so both the store and the settings must be
    // back at tun off.
    EXPECT_EQ(settings_->snapshot().proxy_mode, (ProxyMode{false, true, 1080})) << c.told;
    ASSERT_EQ(dialogs_.warned.size(), 1u) << c.told;
    EXPECT_EQ(dialogs_.warned[0].first, "Permission Needed");
    EXPECT_EQ(dialogs_.warned[0].second, c.told);
    EXPECT_EQ(published()["prompting"], false);

    // The same failure through the other command: Global must fall back to Intelligent.
    ASSERT_TRUE(command("settings.set_connection_mode", {{"mode", "Global"}}));
    EXPECT_EQ(store_->connection_mode(), ConnectionMode::Intelligent) << c.told;
    EXPECT_EQ(settings_->snapshot().connection_mode, ConnectionMode::Intelligent) << c.told;
    EXPECT_EQ(exits_, 0);
  }
}

TEST_F(SettingsPage, TurningTheSystemProxyOnWithoutRightsAsksAndRevertsOnNo) {
  mount(ProxyMode{false, true, 1080});
  dialogs_.answer = false;
  ASSERT_TRUE(command("settings.toggle_system_proxy"));
  EXPECT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(store_->proxy_mode(), (ProxyMode{false, true, 1080}));
  EXPECT_EQ(settings_->snapshot().proxy_mode, (ProxyMode{false, true, 1080}));
  // A No is handled before anything is written, unlike a Yes, which saves first and then asks for
  // the rights.
  EXPECT_EQ(settings_->saves(), 0);
}

TEST_F(SettingsPage, NothingIsAskedWhenTheRightsAreThereOrNotNeeded) {
  mount(ProxyMode{false, true, 1080});
  elevation_->elevated = true;
  ASSERT_TRUE(command("settings.toggle_system_proxy"));
  EXPECT_EQ(saved().proxy_mode, (ProxyMode{true, true, 1080}));
  ASSERT_TRUE(command("settings.set_connection_mode", {{"mode", "Global"}}));
  EXPECT_EQ(saved().connection_mode, ConnectionMode::Global);
  // Takes the rights away while tunnel and Global are both on, so the next two commands show that
  // leaving these modes does not ask.
  elevation_->elevated = false;
  ASSERT_TRUE(command("settings.toggle_system_proxy"));  // switching off needs no rights
  ASSERT_TRUE(command("settings.set_connection_mode", {{"mode", "Intelligent"}}));
  EXPECT_EQ(saved().proxy_mode, (ProxyMode{false, true, 1080}));
  EXPECT_EQ(saved().connection_mode, ConnectionMode::Intelligent);
  EXPECT_TRUE(dialogs_.asked.empty());
  EXPECT_TRUE(elevation_->saved_at_restart.empty());
}

TEST_F(SettingsPage, ThePermissionQuestionIsAskedOffTheAppThreadAndLocksTheModesMeanwhile) {
  // A real second thread, so that the question can be open while the test thread looks at the
  // page.
  asio::thread_pool pool(1);
  mount(ProxyMode{false, true, 1080}, ConnectionMode::Intelligent, pool.get_executor());
  dialogs_.answer = false;
  // Dispatched directly, because command() would run the loop until the question was answered.
  ASSERT_TRUE(commands_.dispatch("settings.toggle_system_proxy", json::object()));
  // Before the answer arrives the interface shows the choice and refuses further changes.
  store_->flush();
  // The choice shows in the store before the answer arrives; a No has to take it back.
  EXPECT_TRUE(store_->proxy_mode().tun_enabled);
  EXPECT_EQ(published()["prompting"], true);
  // Both modes are on at this point, which by itself locks neither switch, so the lock comes from
  // the open question.
  EXPECT_EQ(published()["local_switch_disabled"], true);
  // Accepted without effect: the port is still 1080 in the check after the answer.
  ASSERT_TRUE(commands_.dispatch("settings.edit_port", {{"text", "3000"}}));
  // The checks below expect the answer to be handled already, so the loop has to stay busy until
  // the pool has replied.
  settle();
  // After join() the pool thread has finished writing to the double, so asked_on can be read from
  // this thread.
  pool.join();
  ASSERT_TRUE(dialogs_.asked_on.has_value());
  EXPECT_NE(*dialogs_.asked_on, std::this_thread::get_id());
  EXPECT_EQ(store_->proxy_mode(), (ProxyMode{false, true, 1080}));
  EXPECT_EQ(published()["prompting"], false);
  // The pool is a local and goes away before the fixture's destructor runs, so the page that holds
  // its executor must go first.
  page_.reset();
}

TEST_F(SettingsPage, ChangingTheLanguageStoresItAndTellsTheService) {
  mount();
  ASSERT_TRUE(command("settings.set_language", {{"language", "Ja"}}));
  EXPECT_EQ(store_->language(), Language::Ja);
  EXPECT_EQ(saved().language, Language::Ja);
  // An unknown name falls back to System, which is stored and reported like a real choice. A value
  // that is not a string is refused.
  ASSERT_TRUE(command("settings.set_language", {{"language", "Klingon"}}));
  EXPECT_EQ(store_->language(), Language::System);
  EXPECT_EQ(api_->languages, (std::vector<Language>{Language::Ja, Language::System}));
  EXPECT_EQ(components::language_from_option("ZhTW"), Language::ZhTW);
}

TEST_F(SettingsPage, LogoutSignsOutAndLandsOnTheLoginPage) {
  mount();
  ASSERT_TRUE(command("settings.logout"));
  EXPECT_EQ(api_->logouts, 1);
  EXPECT_EQ(store_->auth(), app::AuthState{app::LoggedOut{}});
  EXPECT_EQ(store_->route(), app::Route::LoginPage);
}

TEST_F(SettingsPage, MalformedCommandsAreRefusedAndChangeNothing) {
  mount(ProxyMode{true, true, 1080});
  // Covers a wrong type, a missing field, an unknown mode, an extra field, a null, an argument
  // where none is taken, and an array in place of an object.
  for (auto [name, args] :
       std::vector<std::pair<std::string, json>>{{"settings.edit_port", {{"text", 8080}}},
                                                 {"settings.edit_port", json::object()},
                                                 {"settings.set_connection_mode", {{"mode", "Smart"}}},
                                                 {"settings.set_connection_mode", {{"mode", "Global"}, {"extra", 1}}},
                                                 {"settings.set_language", {{"language", nullptr}}},
                                                 {"settings.toggle_local_proxy", {{"on", true}}},
                                                 {"settings.logout", json::array()}}) {
    SCOPED_TRACE(name + " " + args.dump());
    auto result = command(name, args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), app::CommandError::InvalidArguments);
  }
  // Arguments are checked before anything is done: nothing is saved, and the malformed logout
  // leaves the session open.
  EXPECT_EQ(settings_->saves(), 0);
  EXPECT_EQ(store_->auth(), app::AuthState{app::LoggedIn{}});
  EXPECT_TRUE(dialogs_.asked.empty());
}

TEST_F(SettingsPage, TheAboutRowsShowTheProgramAndCoreVersions) {
  mount();
  // Written out here, so raising the program version means changing this line too.
  EXPECT_EQ(published()["version"], "0.6.0");
  EXPECT_EQ(published()["core_version"], "dev-core 1.2");

  // A library that is loaded but reports no version reads "unknown"; one that failed to load gets
  // its own text, without the loader's message.
  vpn::testing::FakeCoreLibrary silent;
  silent.set_version(std::nullopt);
  EXPECT_EQ(components::core_version_text(&silent), "unknown");
  EXPECT_EQ(components::core_version_text(std::unexpected(std::string("Failed to load libbox.so"))),
            "library not loaded");
}

TEST_F(SettingsPage, ThePasswordButtonFollowsTheLoadedProfile) {
  mount();
  // True until a profile says otherwise, so the button has a defined state while nothing is
  // loaded.
  EXPECT_EQ(published()["has_password"], true);
  api::models::ProfileResponseModel profile;
  profile.password_set = false;
  store_->set_profile(app::profile_state::Loaded{profile});
  settle();
  EXPECT_EQ(published()["has_password"], false);
  profile.password_set = true;
  store_->set_profile(app::profile_state::Loaded{profile});
  settle();
  EXPECT_EQ(published()["has_password"], true);
  // Goes back to false first, so that the last check shows a failed load restoring the default and
  // not a value left over.
  profile.password_set = false;
  store_->set_profile(app::profile_state::Loaded{profile});
  settle();
  EXPECT_EQ(published()["has_password"], false);
  store_->set_profile(app::profile_state::Failed{"Network error"});
  settle();
  EXPECT_EQ(published()["has_password"], true);
}

// The entry on disk is the Linux session's autostart; the Windows Run key has its own test.
#ifndef _WIN32
// The switch ends at the session's autostart folder and the preferences, through the real entry writer.
TEST_F(SettingsPage, LaunchAtLoginWritesAndRemovesTheAutostartEntryAndStoresTheChoice) {
  kt::TempDir home;
  // The test does not create the autostart folder, so the writer has to.
  auto entry = home.path() / "autostart" / "com.kestrune.Vpn.desktop";
  // Set before mount(), which hands it to the page. The space in the path makes the quotes in the
  // Exec line necessary.
  autostart_ = std::make_shared<platform::XdgAutostart>(entry, "/opt/Kestrune VPN/kestrune");
  mount();
  EXPECT_EQ(published()["launch_at_login"], false);
  EXPECT_EQ(published()["launch_at_login_disabled"], false);

  ASSERT_TRUE(command("settings.set_launch_at_login", {{"enabled", true}}));
  EXPECT_EQ(published()["launch_at_login"], true);
  EXPECT_TRUE(settings_->preferences().launch_at_login);
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_NE(read_text(entry).find("Exec=\"/opt/Kestrune VPN/kestrune\" --hidden\n"), std::string::npos);

  // The page shows the stored choice when it comes back.
  preferences_ = settings_->preferences();
  // Builds new settings from preferences_, so the switch is on here because of the stored choice,
  // not because of page state.
  mount();
  EXPECT_EQ(published()["launch_at_login"], true);
  ASSERT_TRUE(command("settings.set_launch_at_login", {{"enabled", false}}));
  EXPECT_EQ(published()["launch_at_login"], false);
  EXPECT_FALSE(settings_->preferences().launch_at_login);
  EXPECT_FALSE(std::filesystem::exists(entry));

  // The flag must be a JSON boolean; the string "yes" is refused.
  EXPECT_FALSE(command("settings.set_launch_at_login", {{"enabled", "yes"}}));
  EXPECT_FALSE(command("settings.set_launch_at_login", json::object()));
}

TEST_F(SettingsPage, AnAutostartEntryThatCannotBeWrittenLeavesTheSwitchAndTheChoiceOff) {
  kt::TempDir home;
  // The autostart folder's place is taken by a file.
  write_text(home.path() / "autostart", "not a folder");
  autostart_ = std::make_shared<platform::XdgAutostart>(home.path() / "autostart" / "com.kestrune.Vpn.desktop",
                                                        "/usr/lib/kestrune/kestrune");
  mount();
  // The command itself succeeds; the failed write shows in the switch, which goes back to off but
  // stays usable for another try.
  ASSERT_TRUE(command("settings.set_launch_at_login", {{"enabled", true}}));
  EXPECT_EQ(published()["launch_at_login"], false);
  EXPECT_EQ(published()["launch_at_login_disabled"], false);
  EXPECT_FALSE(settings_->preferences().launch_at_login);
}

TEST_F(SettingsPage, WithoutAnAutostartFolderTheSwitchIsDisabled) {
  // No test code has set autostart_, so the page gets a null one. The command is then accepted but
  // leaves the choice off.
  mount();
  EXPECT_EQ(published()["launch_at_login_disabled"], true);
  ASSERT_TRUE(command("settings.set_launch_at_login", {{"enabled", true}}));
  EXPECT_EQ(published()["launch_at_login"], false);
  EXPECT_FALSE(settings_->preferences().launch_at_login);
}

TEST(LaunchAtLoginRefresh, AWantedEntryFollowsTheProgramAndNoneIsWrittenUnasked) {
  kt::TempDir home;
  auto entry = home.path() / "autostart" / "com.kestrune.Vpn.desktop";
  app::MemorySettings settings;
  // Two writers share one entry file but name different program paths, like a program that was
  // moved.
  platform::XdgAutostart moved(entry, "/home/user/apps/kestrune/kestrune");

  // The preference is still off, so refreshing must not create an entry.
  components::refresh_launch_at_login(moved, settings);
  EXPECT_FALSE(std::filesystem::exists(entry));

  platform::XdgAutostart before(entry, "/usr/lib/kestrune/kestrune");
  // Writes the entry with the old path and stores the wish, which is what lets the next refresh
  // rewrite it.
  ASSERT_TRUE(components::apply_launch_at_login(before, settings, true));
  components::refresh_launch_at_login(moved, settings);
  EXPECT_EQ(read_text(entry), *platform::autostart_entry("/home/user/apps/kestrune/kestrune"));
}
#endif

TEST(PortText, ParsesOnlyUnsignedDecimalPorts) {
  // One leading plus and leading zeros are allowed, so "+08080" gives 8080.
  EXPECT_EQ(components::parse_port("+08080"), 8080);
  EXPECT_EQ(components::parse_port("65535"), 65535);
  // "000" is still port 0, and 65536 is one past the 16-bit range, where it would wrap to 0. The
  // last text is a digit outside ASCII, which must not count as one.
  for (auto text : {"", "+", "0", "000", "65536", "-5", " 5", "5 ", "0x10", "1e3", "+-5", "٣"}) {
    EXPECT_EQ(components::parse_port(text), std::nullopt) << text;
  }
}

}  // namespace
