#include "updater/installer.hpp"

#include <fmt/format.h>

#include "async/blocking.hpp"
#include "log/log.hpp"
#include "updater/locations.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;

// The name the running executable is looked for under when its own name is unknown.
constexpr std::string_view fallback_executable_name = "kestrune.exe";

std::expected<bool, UpdateError> is_running_executable(const platform::SelfExecutable& self,
                                                       const fs::path& destination, std::string_view manifest_path) {
  auto running = self.path();
  if (!running) return std::unexpected(UpdateError::make(Kind::IoError, running.error()));
  if (destination == *running) return true;
  if (manifest_path == "kestrune") return true;
  auto name = running->filename().string();
  return manifest_path == (name.empty() ? fallback_executable_name : std::string_view(name));
}

}  // namespace

std::expected<fs::path, UpdateError> exe_dir_of(const platform::SelfExecutable& self) {
  auto exe = self.path();
  if (!exe) return std::unexpected(UpdateError::make(Kind::IoError, exe.error()));
  auto dir = exe->parent_path();
  if (dir.empty()) return std::unexpected(UpdateError::make(Kind::IoError, "Cannot get exe directory"));
  return dir;
}

fs::path backup_path(const fs::path& destination) { return with_extension(destination, "bak"); }

bool is_executable_entry(std::string_view manifest_path) {
  return manifest_path.ends_with(".exe") || manifest_path == "kestrune";
}

std::expected<void, UpdateError> install_by_copy(FileOps& files, const fs::path& source, const fs::path& destination,
                                                 std::string_view manifest_path) {
  if (auto ec = files.create_directories(destination.parent_path())) {
    return std::unexpected(UpdateError::make(Kind::IoError, ec.message()));
  }
  const auto backup = backup_path(destination);
  bool backed_up = false;
  const bool existed = files.exists(destination);
  if (existed) {
    if (auto ec = files.rename(destination, backup)) {
      spdlog::warn("Failed to backup {}: {}", manifest_path, ec.message());
    } else {
      backed_up = true;
    }
  }
  if (auto ec = files.copy_file(source, destination)) {
    // Keep the installation whole: the old file goes back where it was.
    if (backed_up) {
      files.remove(destination);
      files.rename(backup, destination);
    } else if (!existed) {
      files.remove(destination);  // a partial new file is of no use
    }
    return std::unexpected(
        UpdateError::make(Kind::InstallError, fmt::format("Failed to install {}: {}", manifest_path, ec.message())));
  }
  if (files.exists(backup)) files.remove(backup);  // a file in use keeps its backup beside it
  spdlog::info("Installed: {}", manifest_path);
  return {};
}

asio::awaitable<std::expected<void, UpdateError>> install_files(const InstallJob& job,
                                                                const std::vector<FileInfo>& files) {
  job.progress->send(update_state::Installing{});
  auto install_dir = exe_dir_of(*job.self);
  if (!install_dir) co_return std::unexpected(install_dir.error());
  spdlog::info("Installing update to: {}", install_dir->string());

  std::vector<const FileInfo*> regular, executables;
  for (const auto& f : files) (is_executable_entry(f.path) ? executables : regular).push_back(&f);
  if (files.empty()) spdlog::info("No files to install");

  for (const FileInfo* f : regular) {
    auto installed = co_await async::run_blocking(job.pool, [&] {
      return install_by_copy(*job.files, job.work_dir / f->path, *install_dir / f->path, f->path);
    });
    if (!installed) co_return std::unexpected(installed.error());
  }

  for (const FileInfo* f : executables) {
    const auto source = job.work_dir / f->path;
    const auto destination = *install_dir / f->path;
    auto running = is_running_executable(*job.self, destination, f->path);
    if (!running) co_return std::unexpected(running.error());
    std::expected<void, UpdateError> installed;
    if (*running) {
      spdlog::info("Replacing current executable: {}", f->path);
      installed = co_await async::run_blocking(job.pool, [&]() -> std::expected<void, UpdateError> {
        auto replaced = job.self->replace_with(source);
        if (!replaced) {
          return std::unexpected(UpdateError::make(
              Kind::InstallError, fmt::format("Failed to replace executable: {}", replaced.error())));
        }
        return {};
      });
      if (installed) spdlog::info("Executable replaced successfully");
    } else {
      installed = co_await async::run_blocking(
          job.pool, [&] { return install_by_copy(*job.files, source, destination, f->path); });
    }
    if (!installed) co_return std::unexpected(installed.error());
  }

  spdlog::info("Update installed successfully");
  job.progress->send(update_state::Completed{});
  co_return std::expected<void, UpdateError>{};
}

}  // namespace kestrune::updater
