/*
 * Loads the tunnel core's shared library, resolves its exports to function pointers and wraps them
 * in an object that forwards each call. The process-wide entry point picks a path, loads it once
 * and hands every later caller the same outcome. Texts from the core are copied into owned strings
 * before they leave the wrapper.
 */
#include "vpn/core_library.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/dynamic_library.hpp"
#include "vpn/utf8.hpp"

namespace kestrune::vpn {
namespace {

using IntFn = std::int32_t (*)();
using SetConfigFn = std::int32_t (*)(const char*);
using TextFn = const char* (*)();

// Owns the library together with the pointers into it, since those are valid only while it stays
// loaded.
class LoadedCoreLibrary final : public CoreLibrary {
 public:
  LoadedCoreLibrary(platform::DynamicLibrary library, SetConfigFn set_config, IntFn start, IntFn stop, TextFn message,
                    TextFn status, TextFn version)
      : library_(std::move(library)),
        set_config_(set_config),
        start_(start),
        stop_(stop),
        message_(message),
        status_(status),
        version_(version) {}

  std::int32_t set_config(const char* document) override { return set_config_(document); }
  std::int32_t start_box() override { return start_(); }
  std::int32_t stop_box() override { return stop_(); }
  std::string get_message() override { return copy_core_text(message_()); }
  std::string get_status() override { return copy_core_text(status_()); }
  std::optional<std::string> get_version() override {
    // The export is called once and its pointer kept, so the value tested for null is the one
    // copied.
    const char* text = version_();
    if (!text) return std::nullopt;
    return copy_core_text(text);
  }

 private:
  platform::DynamicLibrary library_;
  SetConfigFn set_config_;
  IntFn start_;
  IntFn stop_;
  TextFn message_;
  TextFn status_;
  TextFn version_;
};

// Fn must match the export's real signature: the cast checks nothing, and a mismatch would only
// show when called. Errors begin with the export's name, as in "StartBox: ...".
template <typename Fn>
std::expected<Fn, std::string> resolve(const platform::DynamicLibrary& library, const std::string& name) {
  auto address = library.symbol(name);
  if (!address) return std::unexpected(name + ": " + address.error());
  // A lookup can succeed and still give a null address, which would crash at the first call.
  if (!*address) return std::unexpected(name + ": symbol resolves to null");
  return reinterpret_cast<Fn>(*address);
}

}  // namespace

// Reads up to the first zero byte, so the core's text must be zero-terminated.
std::string copy_core_text(const char* text) {
  if (!text) return {};
  return utf8_lossy(std::string_view(text));
}

// Takes the file check as a parameter, so the choice itself never touches the disk. Only the file
// beside the executable is checked; a LIBBOX_PATH folder without the library is still chosen and
// fails at loading, with no fall back to the system search.
std::string choose_core_library_path(const std::optional<std::filesystem::path>& executable_dir,
                                     const std::optional<std::string>& libbox_path,
                                     const std::function<bool(const std::filesystem::path&)>& exists) {
  const std::string file = platform::shared_library_file_name("box");
  if (executable_dir) {
    auto beside = *executable_dir / file;
    if (exists(beside)) return beside.string();
  }
  if (libbox_path) return (std::filesystem::path(*libbox_path) / file).string();
  return file;
}

// Exports are resolved one by one and the first missing one ends the load, so the error names a
// single export even if several are absent.
std::expected<std::unique_ptr<CoreLibrary>, std::string> load_core_library(const std::string& path) {
  auto library = platform::DynamicLibrary::open(path);
  if (!library) return std::unexpected("Failed to load " + path + ": " + library.error());

  // Any missing export releases the library (it goes with `library` on return).
  auto set_config = resolve<SetConfigFn>(*library, "SetConfig");
  if (!set_config) return std::unexpected(set_config.error());
  auto start = resolve<IntFn>(*library, "StartBox");
  if (!start) return std::unexpected(start.error());
  auto stop = resolve<IntFn>(*library, "StopBox");
  if (!stop) return std::unexpected(stop.error());
  auto message = resolve<TextFn>(*library, "GetMessage");
  if (!message) return std::unexpected(message.error());
  auto status = resolve<TextFn>(*library, "GetStatus");
  if (!status) return std::unexpected(status.error());
  auto version = resolve<TextFn>(*library, "GetVersion");
  if (!version) return std::unexpected(version.error());

  // From here the library lives as long as the returned object.
  return std::make_unique<LoadedCoreLibrary>(std::move(*library), *set_config, *start, *stop, *message, *status,
                                             *version);
}

// The static's initialiser runs once even if several pool threads arrive together; the others wait
// for it. A failure is kept as well, so a library installed or a LIBBOX_PATH changed later has no
// effect until restart.
std::expected<CoreLibrary*, std::string> process_core_library() {
  // Deliberately leaked: the core may still run threads while the process exits.
  static const auto* outcome = [] {
    std::optional<std::string> libbox_path;
    if (const char* env = std::getenv("LIBBOX_PATH")) libbox_path = env;
    auto path = choose_core_library_path(platform::executable_dir(), libbox_path, [](const auto& p) {
      // With an error code, a path that cannot be examined counts as absent instead of throwing.
      std::error_code ec;
      return std::filesystem::is_regular_file(p, ec);
    });
    auto loaded = load_core_library(path);
    if (!loaded) return new std::expected<CoreLibrary*, std::string>(std::unexpected(loaded.error()));
    // release() gives up ownership, so no destructor unloads the core.
    return new std::expected<CoreLibrary*, std::string>(loaded->release());
  }();
  return *outcome;
}

}  // namespace kestrune::vpn
