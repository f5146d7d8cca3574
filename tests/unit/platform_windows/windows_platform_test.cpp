/*
 * Runs the Windows platform layer against the real system: files, the registry, windows, messages
 * and loaded libraries. The file tests put contents into a TempFolder with write, call the
 * function under test, then check the outcome with read or a directory listing. The window tests
 * need messages dispatched on the thread that created the window, which pump_until does. The
 * folder, the mutex and the registry value carry the process id in their names, which keeps
 * concurrent runs apart.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/durable_files.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/open_files.hpp"
#include "platform/regular_file.hpp"
#include "platform/updater_platform.hpp"
#include "platform/user_dirs.hpp"
#include "platform/windows/autostart.hpp"
#include "platform/windows/host_window.hpp"
#include "platform/windows/instance_mutex.hpp"
#include "platform/windows/system_events.hpp"
#include "platform/windows/wide.hpp"
#include "shell/ui_bundle.hpp"
#include "url/url_parts.hpp"

namespace kestrune::platform::windows {
namespace {

namespace fs = std::filesystem;

// The path depends on the process id alone, so two of these alive at once would share one folder
// and the first to go would empty it for both. Keep one per test.
struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("kestrune-win-test-" + std::to_string(GetCurrentProcessId()));
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which in a destructor would end the
    // whole test run. A folder that cannot be removed simply stays.
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as an empty string, the same as an empty file, so compare
// against non-empty contents.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held. The stream closes on return, so the contents are flushed before
// the next call opens the file.
void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(WindowsText, Utf16RoundTripsEveryPlane) {
  // The emoji lies outside the first plane, so its four UTF-8 bytes must become a surrogate pair,
  // two UTF-16 units, and come back as four bytes.
  for (std::string text : {"", "Kestrune", "设置 日本語 한국어", "emoji \xF0\x9F\x8C\x90 end"}) {
    EXPECT_EQ(narrow(widen(text)), text);
  }
  // A round trip would also pass if both directions made the same mistake, so one character is
  // checked against its known UTF-16 unit.
  EXPECT_EQ(widen("\xE8\xAE\xBE"), std::wstring(L"\u8BBE"));
}

TEST(WindowsUserDirs, SettingsLiveUnderRoamingKestruneKestruneConfig) {
  auto dirs = user_dirs();
  ASSERT_TRUE(dirs.config_home && dirs.data_home && dirs.home);
  auto config = app_config_dir(dirs);
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, *dirs.config_home / "kestrune" / "kestrune" / "config");
  // The data folder hangs off config_home as well, not off data_home, even though data_home has to
  // be known.
  EXPECT_EQ(*app_data_dir(dirs), *dirs.config_home / "kestrune" / "kestrune" / "data");
  // Without the local folder the application folders are unknown, as on Linux.
  dirs.data_home.reset();
  EXPECT_FALSE(app_config_dir(dirs));
}

TEST(WindowsFiles, DurableReplaceLeavesOnlyTheNewContents) {
  TempFolder temp;
  auto file = temp.path / "config.data";
  write(file, "old");
  ASSERT_TRUE(replace_file_durably(file, "new contents", ".tmp-"));
  EXPECT_EQ(read(file), "new contents");
  // A single entry shows that no temporary file stayed beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path), fs::directory_iterator()), 1);
  EXPECT_TRUE(opens_for_append(file));
  EXPECT_FALSE(opens_for_append(temp.path / "missing"));
}

TEST(WindowsFiles, ReadRegularFileRefusesFoldersAndOversizedFiles) {
  TempFolder temp;
  write(temp.path / "a", "12345");
  // The limit is inclusive: five bytes pass with a limit of 5 and are TooLarge with 4.
  EXPECT_EQ(*read_regular_file(temp.path / "a", 5), "12345");
  EXPECT_EQ(read_regular_file(temp.path / "a", 4).error().kind, FileReadError::Kind::TooLarge);
  EXPECT_EQ(read_regular_file(temp.path, 10).error().kind, FileReadError::Kind::NotRegular);
  EXPECT_EQ(read_regular_file(temp.path / "none", 10).error().kind, FileReadError::Kind::Missing);
}

TEST(WindowsFiles, OpenFileLimitIsTheRuntimesMost) {
  auto limit = raise_open_file_limit();
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_GE(limit->soft, 2048u);
  EXPECT_EQ(limit->soft, limit->hard);
}

TEST(WindowsSelfUpdate, ReplacingMovesTheOldFileAsideAndANewRunRemovesIt) {
  TempFolder temp;
  auto exe = temp.path / "kestrune.exe";
  auto next = temp.path / "next.exe";
  write(exe, "old build");
  write(next, "new build");
  // An open file with delete sharing stands in for the running image, which Windows lets rename.
  HANDLE running = CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  auto self = make_self_executable(exe);
  ASSERT_TRUE(self->replace_with(next));
  EXPECT_EQ(read(exe), "new build");
  // The new program is copied into place, not moved, so the source keeps its contents.
  EXPECT_EQ(read(next), "new build");
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(temp.path)) {
    if (entry.path().filename().wstring().starts_with(L"kestrune.exe.old-")) {
      ++aside;
      EXPECT_EQ(read(entry.path()), "old build");
    }
  }
  EXPECT_EQ(aside, 1);
  // With this handle still open a deletion could stay pending and the old name would still be
  // listed below.
  CloseHandle(running);
  // The next start of the program clears what the last update left.
  (void)make_self_executable(exe);
  for (const auto& entry : fs::directory_iterator(temp.path)) {
    EXPECT_FALSE(entry.path().filename().wstring().starts_with(L"kestrune.exe.old-")) << entry.path();
  }
}

TEST(WindowsSelfUpdate, AMissingNewFileLeavesTheProgramInPlace) {
  TempFolder temp;
  auto exe = temp.path / "kestrune.exe";
  write(exe, "old build");
  EXPECT_FALSE(make_self_executable(exe)->replace_with(temp.path / "missing.exe"));
  EXPECT_EQ(read(exe), "old build");
  // Only the program itself may remain, so a failed replacement must leave no file set aside.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path), fs::directory_iterator()), 1);
}

TEST(WindowsLibrary, ABareNameIsNotTakenFromTheWorkingDirectory) {
  TempFolder temp;
  // Any file in the working directory under the core's name: the search must not reach it.
  write(temp.path / "libbox-probe.dll", "not a library");
  // The working directory belongs to the whole process. It is put back before the first
  // expectation so that other tests are unaffected and the temporary folder is not in use when it
  // is removed.
  auto previous = fs::current_path();
  fs::current_path(temp.path);
  auto loaded = DynamicLibrary::open("libbox-probe.dll");
  fs::current_path(previous);
  EXPECT_FALSE(loaded);
  // A system library by its bare name is found in the system folder.
  auto kernel = DynamicLibrary::open("kernel32.dll");
  ASSERT_TRUE(kernel) << kernel.error();
  EXPECT_TRUE(kernel->symbol("GetTickCount64"));
  EXPECT_FALSE(kernel->symbol("NoSuchExport"));
  EXPECT_EQ(shared_library_file_name("box"), "libbox.dll");
}

TEST(WindowsUrl, WinHttpSplitsTheAddressChecksParts) {
  const auto parts = url::split_url("https://user:pw@example.test:8443/a?b=1#c");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "example.test");
  EXPECT_TRUE(parts->user && parts->password && parts->query && parts->fragment);
  // An IPv6 host keeps its brackets, while the port stays out of it.
  EXPECT_EQ(url::split_url("http://[::1]:8787")->host, "[::1]");
  EXPECT_FALSE(url::split_url("not a url"));
}

// Pumps the calling thread's messages until `done` or a generous bound.
void pump_until(const std::function<bool()>& done) {
  // At 10 ms or more a round, 500 rounds give up after roughly five seconds. Running out of time
  // is not reported, so callers must check their condition afterwards.
  for (int i = 0; i < 500 && !done(); ++i) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
}

TEST(WindowsSingleInstance, ALaterStartFindsTheRunningWindowAndActivatesIt) {
  const std::wstring name = L"Local\\KestruneTest-" + std::to_wstring(GetCurrentProcessId());
  int activations = 0;
  HostWindow window({.on_activate = [&] { ++activations; }, .on_click = {}});
  ASSERT_TRUE(window.created());
  InstanceMutex first(name);
  ASSERT_TRUE(first.acquire());
  // A second start (here from another thread, as the mutex is per process only in name).
  // The search reads window titles, which for a window of this process asks this thread: it
  // keeps pumping messages until the other start is done.
  std::atomic<bool> done = false;
  // Only the other thread writes this and it is read after the join, so it needs no atomic, unlike
  // done, which is polled meanwhile. Starting at true means the check below passes only if the
  // second start was really refused.
  bool second_acquired = true;
  std::thread later([&] {
    second_acquired = InstanceMutex(name).acquire();
    done = true;
  });
  pump_until([&] { return done.load(); });
  later.join();
  EXPECT_FALSE(second_acquired);
  // The activation may still be waiting in this thread's queue when the other start has finished,
  // so pumping goes on until the callback has run.
  pump_until([&] { return activations > 0; });
  EXPECT_EQ(activations, 1);
}

TEST(WindowsSingleInstance, WithoutARunningWindowTheSearchFindsNothing) {
  // Each HostWindow is a local destroyed with its test, so none from another test is left to be
  // found.
  EXPECT_FALSE(InstanceMutex::activate_existing_window());
}

TEST(WindowsTray, TheBundledIconDecodesAndAFileThatIsNotAnIconIsRefused) {
  HostWindow window({});
  ASSERT_TRUE(window.created());
  std::string_view icon;
  // The icon is kept as a view, so the bundle's contents must outlive this loop.
  for (const auto& file : shell::ui_bundle()) {
    if (file.path == "/app.ico") icon = file.content;
  }
  ASSERT_FALSE(icon.empty());
  // The result is an error text, and an empty one means the icon was loaded.
  EXPECT_EQ(window.load_tray_icon(icon), "");
  EXPECT_NE(window.load_tray_icon("not an icon"), "");
  // Thirty bytes cover the 6-byte header and the first 16-byte entry, but not the image data that
  // the entry points to.
  EXPECT_NE(window.load_tray_icon(icon.substr(0, 30)), "");
}

// Gives nullopt for a missing value, but also for one that is not a string or does not fit. The
// size passed in counts bytes, not characters, and RegGetValueW guarantees the terminator that the
// conversion to wstring relies on.
std::optional<std::wstring> run_value(const std::wstring& name) {
  wchar_t buffer[1024];
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name.c_str(), RRF_RT_REG_SZ,
                   nullptr, buffer, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

TEST(WindowsAutostart, TheRunKeyStartsTheProgramHiddenAndIsRemovedAgain) {
  // The test writes to the user's real Run key, so the value needs a name of its own.
  const std::wstring name = L"Kestrune VPN test " + std::to_wstring(GetCurrentProcessId());
  RunKeyAutostart autostart(L"C:\\Program Files\\Kestrune VPN\\kestrune.exe", name);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(run_value(name), L"\"C:\\Program Files\\Kestrune VPN\\kestrune.exe\" --hidden");
  // Enabling again for a moved program rewrites the value.
  RunKeyAutostart moved(L"D:\\Apps\\kestrune.exe", name);
  ASSERT_TRUE(moved.enable());
  EXPECT_EQ(run_value(name), L"\"D:\\Apps\\kestrune.exe\" --hidden");
  ASSERT_TRUE(moved.disable());
  EXPECT_EQ(run_value(name), std::nullopt);
  EXPECT_TRUE(moved.disable());  // nothing there is success
  // A quote inside the path would end the quoted part early, so no command line is produced.
  EXPECT_EQ(RunKeyAutostart::command_line(L"C:\\odd\"name.exe"), std::nullopt);
}

TEST(WindowsNetwork, TheDefaultRouteIsTheLowestMetricOneOffVirtualAdapters) {
  struct Case {
    const char* what;
    // A row holds the prefix length, interface number, metric, gateway and whether the adapter is
    // virtual. Prefix length 0 marks a default route.
    std::vector<RouteRow> rows;
    std::string route;
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"only subnet routes", {{24, 3, 5, "0.0.0.0", false}}, ""},
      {"one default", {{24, 3, 5, "0.0.0.0", false}, {0, 3, 35, "192.168.1.1", false}}, "if3 via 192.168.1.1"},
      {"lowest metric wins", {{0, 3, 50, "192.168.1.1", false}, {0, 7, 25, "10.0.0.1", false}}, "if7 via 10.0.0.1"},
      {"the tunnel's own default is no move",
       {{0, 3, 50, "192.168.1.1", false}, {0, 9, 1, "172.19.0.2", true}},
       "if3 via 192.168.1.1"},
  };
  // In the last case interface 9 has the lowest metric, 1, but is virtual, so interface 3 wins
  // with 50.
  for (const auto& c : cases) EXPECT_EQ(default_route(c.rows), c.route) << c.what;
}

TEST(WindowsSleep, PowerBroadcastsToTheWatchersWindowReportSleepAndResume) {
  std::vector<bool> sleeps;
  std::mutex mutex;
  {
    WindowsSystemEvents events;
    events.watch({.on_sleep =
                      [&](bool going) {
                        std::lock_guard lock(mutex);
                        sleeps.push_back(going);
                      },
                  .on_network = {}});
    HWND watcher = FindWindowW(L"KestruneVpnPowerWatcher", nullptr);
    ASSERT_NE(watcher, nullptr);
    // As the system sends them: to every top-level window, answered on the watcher's thread.
    SendMessageW(watcher, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    // A power status change is neither sleep nor resume, so three messages must leave just two
    // entries.
    SendMessageW(watcher, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0);
    SendMessageW(watcher, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  }
  // Read without the lock, because events was destroyed at the end of the scope above and no
  // callback may run after that.
  EXPECT_EQ(sleeps, (std::vector<bool>{true, false}));
  // The watcher's window goes with it.
  EXPECT_EQ(FindWindowW(L"KestruneVpnPowerWatcher", nullptr), nullptr);
}

TEST(WindowsSelfUpdate, AFolderIsWritableOnlyWhenAFileCanBeCreatedInIt) {
  TempFolder temp;
  EXPECT_TRUE(folder_is_writable(temp.path));
  // The check must not create the missing folder either, as it would then show up in the emptiness
  // test below.
  EXPECT_FALSE(folder_is_writable(temp.path / "missing"));
  // Nothing is left behind by the check.
  EXPECT_TRUE(fs::is_empty(temp.path));
}

}  // namespace
}  // namespace kestrune::platform::windows
