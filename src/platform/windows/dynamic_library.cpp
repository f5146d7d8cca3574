#include "platform/dynamic_library.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/wide.hpp"

namespace kestrune::platform {

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& path) {
  const std::wstring wide = windows::widen(path);
  // A bare name is looked for only in the program's folder and the system folder, never in the
  // working directory or PATH; a library named by its path takes its own dependencies from its
  // folder and the system folder.
  const bool bare = std::filesystem::path(wide).parent_path().empty();
  const DWORD search =
      LOAD_LIBRARY_SEARCH_SYSTEM32 | (bare ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  // No system error dialog for a missing or broken file.
  DWORD previous = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, search);
  const DWORD error = GetLastError();
  SetThreadErrorMode(previous, nullptr);
  if (handle == nullptr) return std::unexpected(windows::error_text(error));
  return DynamicLibrary(handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

std::expected<void*, std::string> DynamicLibrary::symbol(const std::string& name) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
  if (address == nullptr) return std::unexpected(windows::last_error_text());
  return reinterpret_cast<void*>(address);
}

std::string shared_library_file_name(const std::string& stem) { return "lib" + stem + ".dll"; }

std::optional<std::filesystem::path> executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::filesystem::path exe(buffer);
  if (!exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace kestrune::platform
