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

// "…/name.ext" -> "…/name.bak"; a name without extension gains ".bak".
std::filesystem::path backup_path(const std::filesystem::path& destination);

// Entries installed after all others: a path ending in ".exe" (case-sensitive) or exactly "kestrune".
bool is_executable_entry(std::string_view manifest_path);

// Blocking: installs `source` at `destination` by copy, keeping the old file as its backup
// until the copy has succeeded; a failed copy puts the old file back.
std::expected<void, UpdateError> install_by_copy(FileOps& files, const std::filesystem::path& source,
                                                 const std::filesystem::path& destination,
                                                 std::string_view manifest_path);

struct InstallJob {
  asio::any_io_executor pool;
  FileOps* files = nullptr;
  platform::SelfExecutable* self = nullptr;
  ProgressSender* progress = nullptr;
  std::filesystem::path work_dir;
};

// The installation phase into the executable's directory: regular files, then executables;
// sends `Installing` and `Completed`.
asio::awaitable<std::expected<void, UpdateError>> install_files(const InstallJob& job,
                                                                const std::vector<FileInfo>& files);

}  // namespace kestrune::updater
