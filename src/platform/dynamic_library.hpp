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

  // Leaves the library loaded for the rest of the process: this object no longer closes it
  // (for libraries whose types and objects outlive any owner).
  void keep_loaded() { handle_ = nullptr; }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// The exported function `name` of `library` as a pointer of type `Fn`, or the system's error text.
template <class Fn>
std::expected<Fn, std::string> function(const DynamicLibrary& library, const std::string& name) {
  auto address = library.symbol(name);
  if (!address) return std::unexpected(address.error());
  if (*address == nullptr) return std::unexpected(name + ": no such function");
  return reinterpret_cast<Fn>(*address);
}

// Resolves functions of one library in turn, keeping the error of the first that is missing.
class FunctionResolver {
 public:
  explicit FunctionResolver(const DynamicLibrary& library) : library_(library) {}
  template <class Fn>
  void operator()(Fn& slot, const std::string& name) {
    auto found = function<Fn>(library_, name);
    if (found) {
      slot = *found;
    } else if (missing_.empty()) {
      missing_ = found.error();
    }
  }
  // Empty when every function was found.
  const std::string& missing() const { return missing_; }

 private:
  const DynamicLibrary& library_;
  std::string missing_;
};

// Opens the library at `file` for good and fills an `Api` of its functions through
// `resolve(get, api)`; the loader's error text, or the file and the first missing function.
// Only a library with every function stays loaded, for the rest of the process: the callers'
// libraries keep types and objects that outlive any owner.
template <class Api, class Resolve>
std::expected<Api, std::string> load_functions(const std::string& file, Resolve resolve) {
  auto opened = DynamicLibrary::open(file);
  if (!opened) return std::unexpected(opened.error());
  FunctionResolver get(*opened);
  Api api{};
  resolve(get, api);
  if (!get.missing().empty()) return std::unexpected(file + ": " + get.missing());
  opened->keep_loaded();
  return api;
}

// The platform's file name for a shared library stem: "box" -> "libbox.so" / "libbox.dll".
std::string shared_library_file_name(const std::string& stem);

// The folder of the running executable, when the system can tell.
std::optional<std::filesystem::path> executable_dir();

}  // namespace kestrune::platform
