#include "platform/windows/instance_mutex.hpp"

#include <windows.h>

#include "log/log.hpp"
#include "platform/windows/host_window.hpp"
#include "platform/windows/wide.hpp"

namespace kestrune::platform::windows {

bool InstanceMutex::acquire() {
  if (HANDLE existing = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name_.c_str())) {
    CloseHandle(existing);
    spdlog::info("Another instance is already running, activating existing window...");
    activate_existing_window();
    return false;
  }
  // Kept for the life of the process; the system releases it when the process ends.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name_.c_str());
  const DWORD error = GetLastError();
  if (mutex != nullptr && error == ERROR_ALREADY_EXISTS) {
    // Created by another start between the two calls.
    CloseHandle(mutex);
    spdlog::info("Another instance is already running, activating existing window...");
    activate_existing_window();
    return false;
  }
  if (mutex == nullptr) {
    spdlog::error("Failed to create mutex: {}", error_text(error));
    activate_existing_window();
    return false;
  }
  spdlog::info("Single instance mutex acquired");
  return true;
}

bool InstanceMutex::activate_existing_window() {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND hwnd, LPARAM data) CALLBACK -> BOOL {
        wchar_t title[256] = {};
        if (GetWindowTextW(hwnd, title, 256) <= 0) return TRUE;  // untitled windows are skipped
        wchar_t class_name[64] = {};
        GetClassNameW(hwnd, class_name, 64);
        if (std::wstring_view(class_name) != host_window_class) return TRUE;
        reinterpret_cast<Search*>(data)->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  wchar_t title[256] = {};
  GetWindowTextW(search.found, title, 256);
  spdlog::info("Found existing window: '{}'", narrow(title));
  // The running instance may hand its foreground right to the window it then shows.
  DWORD owner = 0;
  GetWindowThreadProcessId(search.found, &owner);
  AllowSetForegroundWindow(owner);
  SetForegroundWindow(search.found);
  PostMessageW(search.found, activation_message, 0, 0);
  return true;
}

}  // namespace kestrune::platform::windows
