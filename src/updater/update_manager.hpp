#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "kestrunelib/update_error.hpp"
#include "platform/updater_platform.hpp"
#include "updater/file_ops.hpp"
#include "updater/http_client.hpp"
#include "updater/manifest.hpp"
#include "updater/progress.hpp"
#include "updater/update_state.hpp"

namespace kestrune::updater {

using kestrunelib::UpdateError;

// What the manager works with; production values come from `UpdateManager::create`.
struct UpdaterDeps {
  asio::any_io_executor pool;  // blocking work: transfers, hashing, file operations
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<platform::SelfExecutable> self;
  std::shared_ptr<platform::ProcessStarter> processes;
  std::shared_ptr<FileOps> files;
  std::filesystem::path temp_root;          // where working directories are made
  std::string platform_tag;                 // "{os}_{arch}"
  std::function<std::int64_t()> unix_time;  // the cache-defeating "t" of URLs
};

// The update URL from the build setting and the KESTRUNE_UPDATE_URL override.
std::string configured_update_url();

// "Kestrune/{version}" on every updater request.
std::string updater_user_agent();

// Checks for, downloads and installs updates. Its coroutines run on the app thread.
class UpdateManager {
 public:
  // Production wiring: libcurl client, this platform's executable facilities, the system temp
  // folder. Fails only when the HTTP client cannot be built.
  // A stop request on `stop` (shutdown) ends its transfers in flight.
  static std::expected<std::shared_ptr<UpdateManager>, std::string> create(std::string update_url,
                                                                           asio::any_io_executor pool,
                                                                           std::stop_token stop = {});

  UpdateManager(std::string update_url, UpdaterDeps deps);

  const std::string& update_url() const { return update_url_; }
  UpdateState state() const;

  // Absent result: nothing to do, or (silent) the service could not be reached.
  asio::awaitable<std::expected<std::optional<UpdateData>, UpdateError>> check_for_updates(bool silent);
  asio::awaitable<std::optional<UpdateData>> check_silently();

  // Downloads, verifies and installs the changed files. Sends `Downloading`, `Installing` and
  // `Completed` to `progress`; never `Error` (the caller turns a failure into it).
  asio::awaitable<std::expected<void, UpdateError>> download_and_install(UpdateData data, ProgressSink progress);

  // Starts the installed executable and ends this process. `before_restart` is the
  // application's hook (it stores the window position); `arguments` are the new process's
  // (none for the desktop program). On failure the program keeps running.
  void restart_app(const std::function<void()>& before_restart, const std::vector<std::string>& arguments = {});

  std::expected<std::filesystem::path, UpdateError> get_exe_dir() const;

  // Puts back the files of an installation that a crash or kill interrupted (its journal is
  // in the installation folder); nothing when there is none.
  asio::awaitable<void> finish_interrupted_install();

 private:
  void set_state(UpdateState state);
  asio::awaitable<std::expected<FileStatus, UpdateError>> compare_file(const std::filesystem::path& exe_dir,
                                                                       const FileInfo& info);

  std::string update_url_;
  UpdaterDeps deps_;
  mutable std::shared_mutex state_mutex_;
  UpdateState state_;
};

// What the start-up check asks the interface to show: its `UpdateState` and update data.
struct StartupUpdate {
  update_state::UpdateAvailable state;
  UpdateData data;
};

// The silent check run once at start-up. Absent: leave the interface untouched.
asio::awaitable<std::optional<StartupUpdate>> run_startup_check(UpdateManager& manager);

}  // namespace kestrune::updater
