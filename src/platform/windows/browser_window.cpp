#include "platform/windows/browser_window.hpp"

#include <windows.h>

#include <vector>

#include "log/log.hpp"
#include "platform/windows/wide.hpp"

namespace kestrune::platform::windows {
namespace {

std::optional<std::filesystem::path> registered_app_path(const wchar_t* exe) {
  const std::wstring key = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  // The user's own registration wins over the machine-wide one.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t value[MAX_PATH] = {};
    // The size is in bytes, as RegGetValueW expects. A path too long for the buffer makes the call
    // fail and is treated as not registered.
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS) {
      std::filesystem::path path(value);
      std::error_code ec;
      // An entry can outlive the program it names, so a path without a file behind it is passed
      // over and the search goes on.
      if (std::filesystem::is_regular_file(path, ec)) return path;
    }
  }
  return std::nullopt;
}

std::wstring quoted(const std::wstring& word) { return L"\"" + word + L"\""; }

}  // namespace

std::optional<std::filesystem::path> app_mode_browser() {
  // The order is the preference: Chrome is looked up only when Edge is not found.
  for (const wchar_t* exe : {L"msedge.exe", L"chrome.exe"}) {
    if (auto path = registered_app_path(exe)) return path;
  }
  return std::nullopt;
}

BrowserWindow::BrowserWindow(Options options) : options_(std::move(options)) {}

BrowserWindow::~BrowserWindow() {
  if (process_ != nullptr) CloseHandle(static_cast<HANDLE>(process_));
}

bool BrowserWindow::app_running() const {
  // A zero timeout polls without waiting; WAIT_TIMEOUT means the process has not ended. This does
  // not lock, so callers hold mutex_.
  return process_ != nullptr && WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_TIMEOUT;
}

void BrowserWindow::for_each_app_window(const std::function<void(void*)>& action) const {
  if (process_id_ == 0) return;
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{process_id_, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) CALLBACK -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == s->pid && IsWindowVisible(hwnd)) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  for (HWND hwnd : search.found) action(hwnd);
}

void BrowserWindow::launch() {
  if (auto browser = app_mode_browser()) {
    std::wstring command = quoted(browser->native()) + L" --app=" + quoted(widen(options_.url)) + L" --user-data-dir=" +
                           quoted(options_.profile_dir.native()) +
                           L" --no-first-run --no-default-browser-check --window-size=400,720";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(browser->c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &started)) {
      CloseHandle(started.hThread);
      std::lock_guard lock(mutex_);
      if (process_ != nullptr) CloseHandle(static_cast<HANDLE>(process_));
      process_ = started.hProcess;
      process_id_ = started.dwProcessId;
      return;
    }
    spdlog::warn("Browser app window could not be started: {}", last_error_text());
  }
  if (options_.fallback != nullptr) {
    spdlog::info("[Window] Opening the interface in the default browser");
    if (auto opened = options_.fallback->open(options_.url); !opened) {
      spdlog::error("Failed to open the interface in the browser: {}", describe(opened.error()));
    }
  }
}

void BrowserWindow::show() {
  bool running = false;
  {
    std::lock_guard lock(mutex_);
    visible_ = true;
    running = app_running();
  }
  // focus() takes mutex_ itself, so the block above must release it first.
  if (running) {
    focus();
    return;
  }
  options_.post_to_window([this] { launch(); });
}

void BrowserWindow::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
  // Posting does not wait for the browser to respond while mutex_ is held. Once closing has ended
  // the process, the next show() launches a new one.
  for_each_app_window([](void* hwnd) { PostMessageW(static_cast<HWND>(hwnd), WM_CLOSE, 0, 0); });
}

void BrowserWindow::minimize() {
  std::lock_guard lock(mutex_);
  for_each_app_window([](void* hwnd) { ShowWindowAsync(static_cast<HWND>(hwnd), SW_MINIMIZE); });
}

void BrowserWindow::focus() {
  std::lock_guard lock(mutex_);
  for_each_app_window([](void* hwnd) {
    // SW_RESTORE is used only for a minimised window, since it would also shrink a maximised one
    // to its normal size.
    ShowWindowAsync(static_cast<HWND>(hwnd), IsIconic(static_cast<HWND>(hwnd)) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(static_cast<HWND>(hwnd));
  });
}

bool BrowserWindow::is_visible() const {
  std::lock_guard lock(mutex_);
  // An app window the user closed in the browser counts as hidden; a default browser's tab is
  // not watched and counts as shown until hidden here.
  if (process_ != nullptr && !app_running()) return false;
  return visible_;
}

std::optional<Point> BrowserWindow::outer_position() const {
  std::lock_guard lock(mutex_);
  std::optional<Point> position;
  for_each_app_window([&position](void* hwnd) {
    RECT r{};
    // The first window whose rectangle can be read decides; with none, the position stays empty.
    if (!position && GetWindowRect(static_cast<HWND>(hwnd), &r)) position = Point{r.left, r.top};
  });
  return position;
}

void BrowserWindow::move_to(Point position) {
  std::lock_guard lock(mutex_);
  for_each_app_window([position](void* hwnd) {
    // SWP_NOSIZE makes the two zero sizes ignored, and SWP_ASYNCWINDOWPOS avoids waiting on the
    // browser's thread.
    SetWindowPos(static_cast<HWND>(hwnd), nullptr, position.x, position.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  });
}

std::vector<Monitor> BrowserWindow::monitors() const {
  std::vector<Monitor> result;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, LPRECT r, LPARAM data) CALLBACK -> BOOL {
        reinterpret_cast<std::vector<Monitor>*>(data)->push_back(
            {r->left, r->top, r->right - r->left, r->bottom - r->top});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&result));
  return result;
}

// Has a value in both cases, so the runtime counts as installed even without an app-mode browser.
std::optional<std::string> BrowserRuntime::version() {
  if (auto browser = app_mode_browser()) return "app window of " + narrow(browser->filename().native());
  return "default browser";
}

WebEngineComponent BrowserRuntime::component() const {
  return {.name = "a web browser", .short_name = "browser", .package = ""};
}

}  // namespace kestrune::platform::windows
