#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune::vpn {

// The six exports of the tunnel core. Calls block; callers run them on the worker pool.
class CoreLibrary {
 public:
  virtual ~CoreLibrary() = default;
  virtual std::int32_t set_config(const char* document) = 0;
  virtual std::int32_t start_box() = 0;
  virtual std::int32_t stop_box() = 0;
  // Null answers read as an empty text.
  virtual std::string get_message() = 0;
  virtual std::string get_status() = 0;
  // Null stays distinguishable: the settings page shows "unknown" for it.
  virtual std::optional<std::string> get_version() = 0;
};

// A text returned by the core, copied at once and decoded as UTF-8 with replacement.
std::string copy_core_text(const char* text);

// Which file to load: beside the executable if it exists there, else in the folder
// named by LIBBOX_PATH if set, else the bare name for the system search.
std::string choose_core_library_path(const std::optional<std::filesystem::path>& executable_dir,
                                     const std::optional<std::string>& libbox_path,
                                     const std::function<bool(const std::filesystem::path&)>& exists);

// Loads the file at `path` and resolves all six exports. The error is the text kept
// for the process ("Failed to load <path>: ..." or "<Export>: ...").
std::expected<std::unique_ptr<CoreLibrary>, std::string> load_core_library(const std::string& path);

// The process-wide core: loaded at the first call, never unloaded; the outcome
// (library or error text) is remembered until exit.
std::expected<CoreLibrary*, std::string> process_core_library();

}  // namespace kestrune::vpn
