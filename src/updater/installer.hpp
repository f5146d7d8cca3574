#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "kestrunelib/update_error.hpp"
#include "platform/updater_platform.hpp"
#include "updater/file_ops.hpp"
#include "updater/manifest.hpp"
#include "updater/progress.hpp"

namespace kestrune::updater {

using kestrunelib::UpdateError;

// The directory of the running executable.
std::expected<std::filesystem::path, UpdateError> exe_dir_of(const platform::SelfExecutable& self);

// A hidden name beside `destination` that no other file has, for its backup ("backup") or its
// replacement before it is renamed into place ("new"): "…/.name.ext.kestrune-backup-1a2b3c4d".
std::filesystem::path aside_path(const std::filesystem::path& destination, std::string_view purpose);

// Entries installed after all others: a path ending in ".exe" (case-sensitive) or exactly "kestrune".
bool is_executable_entry(std::string_view manifest_path);

// The mode of a file new to the installation: programs and shared libraries (by name or by
// their first bytes) are executable, everything else is not.
std::filesystem::perms new_file_mode(std::string_view manifest_path, const std::filesystem::path& source);

// Whether `dir` lies inside `install_dir` once the links of its existing part are followed.
bool stays_inside(const std::filesystem::path& install_dir, const std::filesystem::path& dir);

struct InstallJob {
  asio::any_io_executor pool;
  FileOps* files = nullptr;
  platform::SelfExecutable* self = nullptr;
  ProgressSender* progress = nullptr;
  std::filesystem::path work_dir;
};

// The installation phase into the executable's directory, as one transaction: regular files,
// then executables, the running executable last. Each replaced file is kept aside and listed in
// a journal in the installation folder; any failure puts every replaced file back, and a journal
// left by a crash is undone by `recover_interrupted_install`. Sends `Installing` and `Completed`.
asio::awaitable<std::expected<void, UpdateError>> install_files(const InstallJob& job,
                                                                const std::vector<FileInfo>& files);

}  // namespace kestrune::updater
