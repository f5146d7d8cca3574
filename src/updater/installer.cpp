/*
 * Installs downloaded files over the running program's folder so that the whole set goes in or the
 * old state returns. install_files first undoes any leftover journal, sorts the entries, and
 * passes them one by one to a Transaction on the worker pool. For each file the transaction
 * records its plan, stages a copy, keeps the old file under a second name and renames the copy
 * into place. The running executable goes last, through the platform's own replacement call. An
 * error along the way rolls back from the in-memory entries, while commit drops the journal and
 * then the backups.
 */
#include "updater/installer.hpp"

#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "async/blocking.hpp"
#include "log/log.hpp"
#include "updater/install_journal.hpp"
#include "updater/locations.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;

// The name the running executable is looked for under when its own name is unknown.
constexpr std::string_view fallback_executable_name = "kestrune.exe";

// Matches by full path, by the fixed name "kestrune", or by the program's own file name. The last
// test compares the whole manifest path with a bare name: for a running "app.exe", the entry
// "app.exe" matches by name but "tools/app.exe" does not.
std::expected<bool, UpdateError> is_running_executable(const platform::SelfExecutable& self,
                                                       const fs::path& destination, std::string_view manifest_path) {
  auto running = self.path();
  if (!running) return std::unexpected(UpdateError::make(Kind::IoError, running.error()));
  if (destination == *running) return true;
  if (manifest_path == "kestrune") return true;
  auto name = running->filename().string();
  return manifest_path == (name.empty() ? fallback_executable_name : std::string_view(name));
}

UpdateError install_error(std::string_view manifest_path, std::string_view text) {
  return UpdateError::make(Kind::InstallError, fmt::format("Failed to install {}: {}", manifest_path, text));
}

bool starts_with_bytes(const fs::path& file, std::string_view magic) {
  std::ifstream in(file, std::ios::binary);
  std::string head(magic.size(), '\0');
  // A file that is missing or shorter than `magic` fails the read and gives false.
  return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == magic;
}

// The files replaced so far, in the journal and in memory, so that a failure or the next
// start can put every one back.
class Transaction {
 public:
  Transaction(FileOps& files, fs::path install_dir) : files_(files), install_dir_(std::move(install_dir)) {}

  // Blocking: puts `source` at `manifest_path`, keeping the old file aside.
  std::expected<void, UpdateError> put(const fs::path& source, std::string_view manifest_path) {
    const auto destination = install_dir_ / fs::path(manifest_path);
    // Checked before any folder is created, because create_directories would follow a link in the
    // path and could write outside the installation.
    if (!stays_inside(install_dir_, destination.parent_path())) {
      return std::unexpected(
          UpdateError::make(Kind::InstallError, fmt::format("Unsafe file path in manifest: {}", manifest_path)));
    }
    if (auto ec = files_.create_directories(destination.parent_path())) {
      return std::unexpected(UpdateError::make(Kind::IoError, ec.message()));
    }
    std::error_code ec;
    const auto status = fs::symlink_status(destination, ec);
    // Any status but not_found counts as existing. A destination whose status cannot be read thus
    // gets a backup name and is not journaled as new, which would make the undo delete it.
    const bool existed = status.type() != fs::file_type::not_found;
    // Refused before anything is journaled, as a file cannot be renamed over a directory.
    if (status.type() == fs::file_type::directory) {
      return std::unexpected(install_error(manifest_path, std::system_category().message(EISDIR)));
    }
    // Both random names are fixed before recording, so the journal names exactly the files that
    // the steps below create.
    JournalEntry entry{relative(destination), existed ? relative(aside_path(destination, "backup")) : std::string(),
                       relative(aside_path(destination, "new"))};
    if (auto recorded = record(entry); !recorded)
      return std::unexpected(install_error(manifest_path, recorded.error()));

    // The staging file lies in the destination's own folder, so the final rename need not cross
    // file systems even if the work folder is on another one.
    const auto staging = install_dir_ / entry.staging;
    if (auto copied = files_.copy_file(source, staging))
      return std::unexpected(install_error(manifest_path, copied.message()));
    // A replaced file keeps its mode; a new one gets the mode its kind needs.
    const auto mode =
        status.type() == fs::file_type::regular ? status.permissions() : new_file_mode(manifest_path, source);
    // Set before the rename, so the file never appears under its installed name with the wrong
    // mode.
    if (auto set = files_.set_permissions(staging, mode)) {
      return std::unexpected(install_error(manifest_path, set.message()));
    }
    // The backup must exist before the rename below, which overwrites the old file. A failure up
    // to here leaves the destination untouched.
    if (existed) {
      if (auto kept = keep_aside(destination, install_dir_ / entry.backup)) {
        return std::unexpected(install_error(manifest_path, kept.message()));
      }
    }
    if (auto moved = files_.rename(staging, destination)) {
      return std::unexpected(install_error(manifest_path, moved.message()));
    }
    return {};
  }

  // Blocking: keeps the running executable aside before it is replaced, so that the next start
  // can put it back should the installation not finish.
  std::expected<void, UpdateError> keep_running(const fs::path& running) {
    auto name = relative(running);
    // An executable outside the installation folder gives a relative path starting with "..",
    // which the check refuses.
    if (!is_safe_relative_path(name) || !files_.exists(running)) return {};  // nothing of ours to restore
    // No file is staged under the "new" name here. The field is filled because parse_journal skips
    // entries without a valid staging path, and removing a missing file during undo does no harm.
    JournalEntry entry{name, relative(aside_path(running, "backup")), relative(aside_path(running, "new"))};
    if (auto recorded = record(entry); !recorded) {
      return std::unexpected(UpdateError::make(Kind::IoError, recorded.error()));
    }
    if (auto kept = keep_aside(running, install_dir_ / entry.backup)) {
      return std::unexpected(UpdateError::make(Kind::IoError, kept.message()));
    }
    return {};
  }

  // Blocking: every replaced file back, every new file gone.
  void roll_back() {
    // The journal outlives the undo: if the process is killed halfway, the next start repeats it,
    // and entries whose backup has already gone back are skipped.
    undo_entries(files_, install_dir_, done_);
    files_.remove(install_dir_ / journal_name);
    done_.clear();
  }

  // Blocking: the journal goes first, so a kill from here on leaves the new installation.
  void commit() {
    files_.remove(install_dir_ / journal_name);
    for (const auto& entry : done_) {
      if (!entry.backup.empty()) files_.remove(install_dir_ / entry.backup);  // a file in use may stay
    }
    done_.clear();
  }

 private:
  std::string relative(const fs::path& path) const { return path.lexically_relative(install_dir_).generic_string(); }

  // Written before the step it describes, so the journal always covers what has happened.
  std::expected<void, std::string> record(const JournalEntry& entry) {
    // Opened for appending, so each file adds one line after those already written. The flush
    // hands the line to the system before the caller goes on to change files.
    std::ofstream out(install_dir_ / journal_name, std::ios::binary | std::ios::app);
    if (out) out << format_journal_line(entry) << std::flush;
    if (!out) return std::unexpected(std::system_category().message(errno != 0 ? errno : EIO));
    // Reached only once the line is written; on failure the caller gives up before touching the
    // file, so there is nothing to undo for it.
    done_.push_back(entry);
    return {};
  }

  // A second name for the old file, so the destination is never missing; a copy where the
  // file system has no links.
  std::error_code keep_aside(const fs::path& destination, const fs::path& backup) {
    // An empty error code means success, so the negated result is the case where the link was
    // made.
    if (!files_.link(destination, backup)) return {};
    return files_.copy_file(destination, backup);
  }

  // Held by reference: the FileOps object must outlive the transaction.
  FileOps& files_;
  fs::path install_dir_;
  // The entries recorded since the start, in journal order; undo_entries relies on that order.
  std::vector<JournalEntry> done_;
};

}  // namespace

std::expected<fs::path, UpdateError> exe_dir_of(const platform::SelfExecutable& self) {
  auto exe = self.path();
  if (!exe) return std::unexpected(UpdateError::make(Kind::IoError, exe.error()));
  auto dir = exe->parent_path();
  // A bare name such as "kestrune" has an empty parent path, which would leave no folder to
  // install into.
  if (dir.empty()) return std::unexpected(UpdateError::make(Kind::IoError, "Cannot get exe directory"));
  return dir;
}

// Draws eight random hex digits, 32 bits, until the name is free. The result stays in the
// destination's folder, which put needs for its rename.
fs::path aside_path(const fs::path& destination, std::string_view purpose) {
  static constexpr std::string_view hex = "0123456789abcdef";
  std::random_device rd;
  for (;;) {
    std::string name = ".";
    name.append(destination.filename().string()).append(".kestrune-").append(purpose).append("-");
    for (int i = 0; i < 8; ++i) name.push_back(hex[rd() % 16]);
    auto path = destination.parent_path() / name;
    std::error_code ec;
    // A dangling link counts as taken, since the link is not followed.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return path;
  }
}

// The two tests differ in reach: "tools/x.exe" matches in a subfolder, but "bin/kestrune" does
// not.
bool is_executable_entry(std::string_view manifest_path) {
  return manifest_path.ends_with(".exe") || manifest_path == "kestrune";
}

fs::perms new_file_mode(std::string_view manifest_path, const fs::path& source) {
  using enum fs::perms;
  // The name is tested first, and the source is opened only if that does not decide. ".so." covers
  // versioned libraries such as "libz.so.1". The ELF literal is in two pieces because "\x7fE"
  // would be read as one longer hex escape.
  const bool program = is_executable_entry(manifest_path) || manifest_path.ends_with(".so") ||
                       manifest_path.find(".so.") != std::string_view::npos || manifest_path.ends_with(".dll") ||
                       starts_with_bytes(source,
                                         "\x7f"
                                         "ELF") ||
                       starts_with_bytes(source, "#!");
  // Gives 0644 for plain files and 0755 for programs.
  const auto readable = owner_read | owner_write | group_read | others_read;
  return program ? readable | owner_exec | group_exec | others_exec : readable;
}

// Compares path components, not text: for "/opt/app", the folder "/opt/app2" yields "../app2" and
// is refused, although its text starts the same. The installation folder itself yields "." and
// passes. A path that cannot be resolved counts as outside.
bool stays_inside(const fs::path& install_dir, const fs::path& dir) {
  std::error_code ec;
  const auto root = fs::weakly_canonical(install_dir, ec);
  if (ec) return false;
  const auto resolved = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  const auto relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// `job` and `files` are references used across suspensions, so the caller must keep both alive and
// unchanged until the coroutine finishes.
asio::awaitable<std::expected<void, UpdateError>> install_files(const InstallJob& job,
                                                                const std::vector<FileInfo>& files) {
  job.progress->send(update_state::Installing{});
  auto install_dir = exe_dir_of(*job.self);
  if (!install_dir) co_return std::unexpected(install_dir.error());
  spdlog::info("Installing update to: {}", install_dir->string());
  // A journal left by an earlier installation is undone before this one starts.
  co_await async::run_blocking(job.pool, [&] { recover_interrupted_install(*job.files, *install_dir); });

  // Regular files, then other executables; the running executable last, as it alone cannot be
  // put back by this process once replaced.
  std::vector<const FileInfo*> order;
  const FileInfo* running = nullptr;
  for (const auto& f : files) {
    if (!is_executable_entry(f.path)) order.push_back(&f);
  }
  for (const auto& f : files) {
    if (!is_executable_entry(f.path)) continue;
    auto is_running = is_running_executable(*job.self, *install_dir / f.path, f.path);
    // Returns directly, without a rollback, because no file has been installed yet.
    if (!is_running) co_return std::unexpected(is_running.error());
    // Only the first match takes the final slot; a further match is installed through put like
    // other executables.
    if (*is_running && running == nullptr) {
      running = &f;
    } else {
      order.push_back(&f);
    }
  }
  // An empty list is no error: the steps below have nothing to do and Completed is still sent.
  if (files.empty()) spdlog::info("No files to install");

  // Must follow the recovery above, since record appends: old lines would otherwise mix with those
  // of this installation.
  Transaction transaction(*job.files, *install_dir);
  // Takes the error by value, as it has to survive the suspension during the rollback.
  auto fail = [&](UpdateError error) -> asio::awaitable<std::expected<void, UpdateError>> {
    spdlog::warn("Installation failed, restoring the replaced files: {}", error.display());
    co_await async::run_blocking(job.pool, [&] { transaction.roll_back(); });
    co_return std::unexpected(std::move(error));
  };

  for (const FileInfo* f : order) {
    // Each put is awaited before the next starts, so entries are recorded in order and the
    // transaction needs no lock.
    auto installed =
        co_await async::run_blocking(job.pool, [&] { return transaction.put(job.work_dir / f->path, f->path); });
    if (!installed) co_return co_await fail(std::move(installed.error()));
    spdlog::info("Installed: {}", f->path);
  }

  if (running != nullptr) {
    spdlog::info("Replacing current executable: {}", running->path);
    auto replaced = co_await async::run_blocking(job.pool, [&]() -> std::expected<void, UpdateError> {
      auto exe = job.self->path();
      if (!exe) return std::unexpected(UpdateError::make(Kind::IoError, exe.error()));
      // The backup and its journal line must come before replace_with, which bypasses the
      // transaction; otherwise a rollback could not restore the old executable.
      if (auto kept = transaction.keep_running(*exe); !kept) return kept;
      if (auto done = job.self->replace_with(job.work_dir / running->path); !done) {
        return std::unexpected(
            UpdateError::make(Kind::InstallError, fmt::format("Failed to replace executable: {}", done.error())));
      }
      return {};
    });
    if (!replaced) co_return co_await fail(std::move(replaced.error()));
    spdlog::info("Executable replaced successfully");
  }

  // Runs only after every file is in place. From here on there is no way back, as the backups are
  // deleted.
  co_await async::run_blocking(job.pool, [&] { transaction.commit(); });
  spdlog::info("Update installed successfully");
  job.progress->send(update_state::Completed{});
  co_return std::expected<void, UpdateError>{};
}

}  // namespace kestrune::updater
