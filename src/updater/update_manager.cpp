/*
 * Drives an update from the check to the restart. A check fetches the manifest, parses it, hashes
 * the local files and yields an UpdateData that marks what differs; download_and_install takes
 * that value, fetches the marked files into a temporary working directory and installs them from
 * there. Transfers, hashing and file work are handed to the pool and awaited. The stored state is
 * guarded by a shared mutex and changes during a check, while the progress of an installation goes
 * to the caller's sink. At start-up an interrupted installation is undone before the check.
 */
#include "updater/update_manager.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <asio/this_coro.hpp>

#include "async/blocking.hpp"
#include "build_config.hpp"
#include "kestrunelib/hash.hpp"
#include "log/log.hpp"
#include "updater/downloader.hpp"
#include "updater/install_journal.hpp"
#include "updater/installer.hpp"
#include "updater/locations.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;
constexpr auto manifest_timeout = std::chrono::seconds(10);
// 4 MiB, or 4194304 bytes; the body is collected in memory, so this bounds what a server can make
// the check hold.
constexpr std::size_t max_manifest_bytes = 4 * 1024 * 1024;

// The first eight characters of a digest for the log (a shorter text whole).
std::string_view digest_head(std::string_view digest) { return digest.substr(0, 8); }

// Removes the working directory should the task end without reaching its own clean-up
// (for instance when it is destroyed while suspended).
class WorkDirGuard {
 public:
  explicit WorkDirGuard(fs::path dir) : dir_(std::move(dir)) {}
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~WorkDirGuard() {
    if (armed_) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  WorkDirGuard(const WorkDirGuard&) = delete;
  WorkDirGuard& operator=(const WorkDirGuard&) = delete;
  // Called once the normal clean-up has run, so that the destructor does not repeat the removal on
  // the thread that ends the coroutine.
  void disarm() { armed_ = false; }

 private:
  fs::path dir_;
  bool armed_ = true;
};

fs::path system_temp_root() {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

}  // namespace

std::string configured_update_url() {
  std::optional<std::string_view> override_url;
  if (const char* env = std::getenv("KESTRUNE_UPDATE_URL")) override_url = env;
  auto url = resolve_update_url(build::update_url, override_url);
  if (override_url && !override_url->empty() && url != *override_url) {
    spdlog::warn("Ignoring KESTRUNE_UPDATE_URL: plain http is allowed only for loopback hosts");
  }
  return url;
}

std::string updater_user_agent() { return fmt::format("Kestrune/{}", build::version()); }

// The HTTP client is built first because it is the one step here that reports failure; its error
// text is passed on unchanged.
std::expected<std::shared_ptr<UpdateManager>, std::string> UpdateManager::create(std::string update_url,
                                                                                 asio::any_io_executor pool,
                                                                                 std::stop_token stop) {
  auto http = make_system_http_client(updater_user_agent(), {}, std::move(stop));
  if (!http) return std::unexpected(http.error());
  UpdaterDeps deps{std::move(pool),
                   std::move(*http),
                   platform::make_self_executable(),
                   platform::make_process_starter(),
                   std::make_shared<FileOps>(),
                   system_temp_root(),
                   platform_tag(),
                   &unix_time_now};
  return std::make_shared<UpdateManager>(std::move(update_url), std::move(deps));
}

UpdateManager::UpdateManager(std::string update_url, UpdaterDeps deps)
    : update_url_(std::move(update_url)), deps_(std::move(deps)), state_(update_state::Idle{}) {}

// Returns a copy made under the shared lock, so callers can inspect it without holding the mutex
// while set_state replaces the original.
UpdateState UpdateManager::state() const {
  std::shared_lock lock(state_mutex_);
  return state_;
}

void UpdateManager::set_state(UpdateState state) {
  std::unique_lock lock(state_mutex_);
  state_ = std::move(state);
}

std::expected<fs::path, UpdateError> UpdateManager::get_exe_dir() const { return exe_dir_of(*deps_.self); }

// `silent` changes how network and HTTP failures end: the state returns to Idle and the result is
// absent, instead of an Error state and a NetworkError. Parse, path and file errors are returned
// in both modes; check_silently is what turns those into an absent result.
asio::awaitable<std::expected<std::optional<UpdateData>, UpdateError>> UpdateManager::check_for_updates(bool silent) {
  using Result = std::expected<std::optional<UpdateData>, UpdateError>;
  set_state(update_state::Checking{});
  const auto url = manifest_url(update_url_, deps_.platform_tag, deps_.unix_time());
  spdlog::info("Checking for updates: {}", url);

  // The callback on the pool writes to these two locals by reference; they are read again only
  // after the co_await has finished.
  std::string body;
  bool too_large = false;
  HttpOutcome outcome = co_await async::run_blocking(deps_.pool, [&] {
    return deps_.http->get({url, manifest_timeout}, {}, [&](std::span<const char> chunk) {
      // Since body.size() stays at or below the limit, the subtraction cannot wrap. With 4194000
      // bytes held, 304 are left, so a chunk of 500 is refused before it is appended.
      if (chunk.size() > max_manifest_bytes - body.size()) {
        too_large = true;
        return false;
      }
      body.append(chunk.data(), chunk.size());
      return true;
    });
  });
  // Replaces whatever error the aborted transfer reported with the real reason. The status is
  // kept, so an oversized 200 answer passes the status checks below and ends as a ParseError.
  if (too_large) {
    outcome.error = fmt::format("manifest larger than {} bytes", max_manifest_bytes);
    body.clear();
  }

  // Status 0 is handled as no HTTP answer at all, so the transfer error is the only text to
  // report.
  if (outcome.status == 0) {
    spdlog::warn("Update check failed: {}", outcome.error);
    if (silent) {
      set_state(update_state::Idle{});
      co_return Result(std::nullopt);
    }
    set_state(update_state::Error{outcome.error});
    co_return std::unexpected(UpdateError::make(Kind::NetworkError, outcome.error));
  }
  if (outcome.status < 200 || outcome.status > 299) {
    const auto status = http_status_text(outcome.status);
    // Outside 404, the response body serves as the explanation, provided that the transfer itself
    // ended without an error. A 500 with the body "busy" gives a message ending in ": busy".
    const std::string text = outcome.status == 404 ? "Not Found" : outcome.error.empty() ? body : "Unknown error";
    if (silent) {
      spdlog::warn("Update check HTTP error: {} {}", status, text);
      set_state(update_state::Idle{});
      co_return Result(std::nullopt);
    }
    auto message = fmt::format("HTTP {}: {}", status, text);
    set_state(update_state::Error{message});
    co_return std::unexpected(UpdateError::make(Kind::NetworkError, std::move(message)));
  }
  // The status was a success but the transfer did not end properly, so the body may be incomplete
  // and is not parsed.
  if (!outcome.error.empty()) co_return std::unexpected(UpdateError::make(Kind::ParseError, outcome.error));
  auto manifest = parse_manifest(body);
  if (!manifest) co_return std::unexpected(UpdateError::make(Kind::ParseError, manifest.error()));

  spdlog::info("Manifest loaded: platform={}, mandatory={}, files={}", manifest->platform, manifest->mandatory,
               manifest->files.size());
  set_state(update_state::Comparing{});

  auto exe_dir = get_exe_dir();
  if (!exe_dir) co_return std::unexpected(exe_dir.error());

  std::vector<FileStatus> statuses;
  statuses.reserve(manifest->files.size());
  // Files are compared one after another, and the first that cannot be checked ends the whole
  // check with its error. A missing or different file is not an error, just a status with
  // needs_update set.
  for (const auto& info : manifest->files) {
    auto status = co_await compare_file(*exe_dir, info);
    if (!status) co_return std::unexpected(status.error());
    statuses.push_back(std::move(*status));
  }

  const auto totals = pending_totals(statuses);
  if (totals.file_count == 0) {
    spdlog::info("All files are up to date");
    set_state(update_state::UpToDate{});
    co_return Result(std::nullopt);
  }
  spdlog::info("{} files need to be updated ({} bytes compressed)", totals.file_count, totals.compressed_bytes);
  // The state is set before the return below because that moves the manifest away; the release
  // notes have to be copied while they are still there.
  set_state(update_state::UpdateAvailable{manifest->mandatory, totals.file_count, manifest->release_notes,
                                          totals.compressed_bytes});
  co_return Result(UpdateData{std::move(*manifest), std::move(statuses)});
}

// Both parameters are references used after suspension, so the caller has to keep them alive until
// the awaited result arrives, as the loop in check_for_updates does.
asio::awaitable<std::expected<FileStatus, UpdateError>> UpdateManager::compare_file(const fs::path& exe_dir,
                                                                                    const FileInfo& info) {
  // The installer's path rules hold for the check too: it reads nothing it would not write.
  if (!is_safe_relative_path(info.path)) {
    co_return std::unexpected(
        UpdateError::make(Kind::InstallError, fmt::format("Unsafe file path in manifest: {}", info.path)));
  }
  const auto local = exe_dir / info.path;
  // Absent: the file is missing. Checking and hashing are blocking, so both go to the pool.
  auto digest =
      co_await async::run_blocking(deps_.pool, [&]() -> std::expected<std::optional<std::string>, UpdateError> {
        auto cannot_open = [&](int error) {
          return std::unexpected(UpdateError::make(Kind::IoError, fmt::format("无法打开文件 {}: {}", local.string(),
                                                                              std::system_category().message(error))));
        };
        auto unsafe = [&] {
          return std::unexpected(
              UpdateError::make(Kind::InstallError, fmt::format("Unsafe file path in manifest: {}", info.path)));
        };
        // The text of the path was checked above, but a directory on the way may itself be a link,
        // so the parent is also checked against the file system.
        if (!stays_inside(exe_dir, local.parent_path())) return unsafe();
        std::error_code ec;
        // symlink_status does not follow a link, which lets the link be examined before its
        // target. If the status cannot be read, its type is neither a regular file nor not_found,
        // and the file is reported as one that cannot be opened.
        auto status = fs::symlink_status(local, ec);
        if (status.type() == fs::file_type::not_found) return std::nullopt;
        if (status.type() == fs::file_type::symlink) {
          // A link is read only when it ends at a regular file inside the installation.
          if (!stays_inside(exe_dir, fs::weakly_canonical(local, ec).parent_path())) return unsafe();
          // Now the link is followed: a dangling one counts as a missing file and is downloaded,
          // and a target that is a directory or device is refused below.
          status = fs::status(local, ec);
          if (status.type() == fs::file_type::not_found) return std::nullopt;
        }
        // A directory cannot be opened as a file on every platform; say so alike everywhere.
        if (status.type() == fs::file_type::directory) return cannot_open(EISDIR);
        // A FIFO or a device would block or never end the digest.
        if (status.type() != fs::file_type::regular) return cannot_open(EINVAL);
        auto hash = kestrunelib::hash_file(local);
        if (!hash) return std::unexpected(hash.error());
        return std::optional<std::string>(std::move(*hash));
      });
  if (!digest) co_return std::unexpected(digest.error());

  // Starts as needing an update; only a matching digest clears the flag.
  FileStatus status{info, true};
  if (!*digest) {
    spdlog::info("File {} needs download: not found locally", info.path);
    co_return status;
  }
  // The manifest hash may carry a prefix, which is removed so that it can be compared as text with
  // the local digest.
  const auto remote = kestrunelib::strip_hash_prefix(info.hash);
  if (**digest == remote) {
    status.needs_update = false;
    spdlog::debug("File {} is up to date", info.path);
  } else {
    spdlog::info("File {} needs update: hash mismatch (local: {}..., remote: {}...)", info.path, digest_head(**digest),
                 digest_head(remote));
  }
  co_return status;
}

// An absent result means either that nothing needs updating or that the check failed; the
// difference shows only in the log.
asio::awaitable<std::optional<UpdateData>> UpdateManager::check_silently() {
  auto result = co_await check_for_updates(true);
  if (!result) {
    spdlog::debug("Silent update check failed: {}", result.error().display());
    co_return std::nullopt;
  }
  co_return std::move(*result);
}

// `data` is taken by value so that it lives in the coroutine frame across the suspensions. The
// order is fixed: check the paths, make the working directory, download, install, clean up.
asio::awaitable<std::expected<void, UpdateError>> UpdateManager::download_and_install(UpdateData data,
                                                                                      ProgressSink progress) {
  // Progress is posted to the executor this coroutine runs on, so the sink is called there even
  // when a pool thread sends.
  ProgressSender sender(co_await asio::this_coro::executor, std::move(progress));
  std::vector<FileInfo> files;
  for (const auto& status : data.files) {
    if (status.needs_update) files.push_back(status.info);
  }
  // Manifest paths decide where files are written: refuse any that could leave the
  // working or the installation directory before anything is downloaded or written.
  for (const auto& f : files) {
    if (!is_safe_relative_path(f.path)) {
      co_return std::unexpected(
          UpdateError::make(Kind::InstallError, fmt::format("Unsafe file path in manifest: {}", f.path)));
    }
  }

  auto work_dir = co_await async::run_blocking(deps_.pool, [&] { return create_work_dir(deps_.temp_root); });
  if (!work_dir) co_return std::unexpected(work_dir.error());
  WorkDirGuard guard(*work_dir);

  // Wrapping both steps in one awaited lambda gives their early returns a single exit, so the
  // clean-up below runs after a failed download or installation as well.
  auto result = co_await [&]() -> asio::awaitable<std::expected<void, UpdateError>> {
    if (files.empty()) {
      spdlog::info("No files need to be downloaded");
    } else {
      spdlog::info("Downloading {} files", files.size());
      // The jobs hold raw pointers to objects owned by deps_ and to the local sender; both have to
      // outlive the awaited call.
      DownloadJob job{deps_.pool, deps_.http.get(), &sender, data.manifest.base_url, *work_dir, deps_.unix_time()};
      auto downloaded = co_await download_files(job, files);
      if (!downloaded) co_return downloaded;
    }
    InstallJob job{deps_.pool, deps_.files.get(), deps_.self.get(), &sender, *work_dir};
    co_return co_await install_files(job, files);
  }();

  // Removal goes to the pool because it blocks. Its error is dropped, so leftover files do not
  // turn a finished installation into a failure. The guard stays armed until this is done.
  co_await async::run_blocking(deps_.pool, [&] {
    std::error_code ec;
    fs::remove_all(*work_dir, ec);
  });
  guard.disarm();
  co_return result;
}

// The hook runs before the new process starts, so what it stores is already there for that process
// to read. It also runs when the start then fails.
void UpdateManager::restart_app(const std::function<void()>& before_restart,
                                const std::vector<std::string>& arguments) {
  if (before_restart) before_restart();
  auto fail = [](const std::string& text) {
    spdlog::error("Failed to restart app: {}", UpdateError::make(Kind::IoError, text).display());
  };
  auto exe = deps_.self->path();
  if (!exe) return fail(exe.error());
  if (auto started = deps_.processes->start_detached(*exe, arguments); !started) return fail(started.error());
  // Reached only after the new process has started; exiting earlier could leave the user with no
  // running program.
  deps_.processes->exit_now(0);
}

// Does its work without a result for the caller: if the executable's folder cannot be determined,
// it returns without a message.
asio::awaitable<void> UpdateManager::finish_interrupted_install() {
  auto exe_dir = get_exe_dir();
  if (!exe_dir) co_return;
  const auto undone =
      co_await async::run_blocking(deps_.pool, [&] { return recover_interrupted_install(*deps_.files, *exe_dir); });
  if (undone > 0) spdlog::warn("Restored {} files of an update that did not finish", undone);
}

// Recovery comes first so that the check hashes the restored files and not a half-finished
// installation. The manager is held by reference and must outlive the coroutine.
asio::awaitable<std::optional<StartupUpdate>> run_startup_check(UpdateManager& manager) {
  co_await manager.finish_interrupted_install();
  spdlog::info("Checking for updates on startup...");
  auto data = co_await manager.check_silently();
  if (!data) {
    spdlog::info("No updates available or check skipped");
    co_return std::nullopt;
  }
  // UpdateData does not carry the totals, so they are computed again from the statuses. The state
  // copies what it needs before `data` is moved into the result.
  const auto totals = pending_totals(data->files);
  spdlog::info("Update available: {} files to update (mandatory: {})", totals.file_count, data->manifest.mandatory);
  update_state::UpdateAvailable state{data->manifest.mandatory, totals.file_count, data->manifest.release_notes,
                                      totals.compressed_bytes};
  co_return StartupUpdate{std::move(state), std::move(*data)};
}

}  // namespace kestrune::updater
