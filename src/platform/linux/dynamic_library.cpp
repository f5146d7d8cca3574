/*
 * Owns a handle from the dynamic loader, which passes from object to object by moving and is
 * closed by the last holder. Failures are reported through dlerror, whose text is consumed by
 * reading it. Two free functions supply the library file name and the executable's folder.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <system_error>
#include <utility>

namespace kestrune::platform {
namespace {

std::string last_dl_error() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& path) {
  dlerror();
  // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols from resolving references in libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(last_dl_error());
  return DynamicLibrary(handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // Addresses obtained from the library held so far may become invalid here.
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  // A moved-from object holds null and closes nothing.
  if (handle_) dlclose(handle_);
}

std::expected<void*, std::string> DynamicLibrary::symbol(const std::string& name) const {
  // Discards an older error, which would otherwise be taken for a failure of this lookup.
  dlerror();
  void* address = dlsym(handle_, name.c_str());
  // A symbol may legitimately be null; only dlerror tells a failure apart.
  if (const char* error = dlerror()) return std::unexpected(std::string(error));
  return address;
}

std::string shared_library_file_name(const std::string& stem) { return "lib" + stem + ".so"; }

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace kestrune::platform
