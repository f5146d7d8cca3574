/*
 * Picks the folder for the settings file by trying to create each candidate in turn, and deletes a
 * cache database that cannot be opened for appending. The database path is derived from the chosen
 * settings path, so that choice comes first. Failures along the way are logged and not reported to
 * the caller.
 */
#include "storage/config_location.hpp"

#include <system_error>

#include "log/log.hpp"
#include "platform/durable_files.hpp"

namespace kestrune::storage {
namespace {

constexpr const char* file_name = "config.data";

bool make_folder(const std::filesystem::path& folder, std::error_code& error) {
  std::filesystem::create_directories(folder, error);
  // The path may exist as something other than a folder. The last `!error` keeps an error raised
  // by the check itself from being overwritten.
  if (!error && !std::filesystem::is_directory(folder, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  return !error;
}

}  // namespace

std::filesystem::path decide_config_path(const StorageDirs& dirs) {
  std::error_code error;
  if (dirs.config_dir) {
    if (make_folder(*dirs.config_dir, error)) return *dirs.config_dir / file_name;
    spdlog::warn("Failed to create config dir {}: {}", dirs.config_dir->string(), error.message());
  }
  if (dirs.profile_dir) {
    auto fallback = *dirs.profile_dir / ".kestrune" / "kestrune";
    // `error` is reused: the filesystem calls clear it on success, so the first candidate's
    // failure does not spoil this one.
    if (make_folder(fallback, error)) return fallback / file_name;
    spdlog::warn("Failed to create fallback config dir {}: {}", fallback.string(), error.message());
  }
  spdlog::warn("Could not determine config path, falling back to local directory");
  return file_name;
}

std::filesystem::path cache_db_beside(const std::filesystem::path& config_path) {
  return config_path.parent_path() / "cache.db";
}

void repair_cache_db(const std::filesystem::path& cache_db) {
  std::error_code error;
  // The link itself is examined, so a dangling `cache.db` link is not taken for an absent file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(cache_db, error)) || error) return;
  // Append, never create or truncate; non-blocking so a stray FIFO cannot hang start-up.
  if (platform::opens_for_append(cache_db)) return;
  spdlog::warn("cache.db at {} is not writable, attempting to delete it to fix permissions", cache_db.string());
  if (std::filesystem::remove(cache_db, error)) {
    spdlog::info("Successfully deleted problematic cache.db");
  } else {
    // `remove` returns false without an error when there was nothing to delete; without this the
    // log would give a success text as the reason.
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    spdlog::error("Failed to delete problematic cache.db: {}", error.message());
  }
}

}  // namespace kestrune::storage
