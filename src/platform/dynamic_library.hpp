#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::platform {

// A shared library opened at run time. Closing happens when the object goes away;
// callers that must never unload it keep the object alive for the whole process.
class DynamicLibrary {
 public:
  // Errors carry the system's own text (dlerror on Linux).
  static std::expected<DynamicLibrary, std::string> open(const std::string& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of an exported symbol, or the system's error text.
  std::expected<void*, std::string> symbol(const std::string& name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// The platform's file name for a shared library stem: "box" -> "libbox.so" / "libbox.dll".
std::string shared_library_file_name(const std::string& stem);

// The folder of the running executable, when the system can tell.
std::optional<std::filesystem::path> executable_dir();

}  // namespace kestrune::platform
