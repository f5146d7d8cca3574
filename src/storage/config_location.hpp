#pragma once

#include <filesystem>

#include "storage/storage_dirs.hpp"

namespace kestrune::storage {

// The settings file's path: the per-user config folder, else `<profile>/.kestrune/kestrune`,
// else `config.data` in the working directory. Creates the chosen folder and logs each fall-back.
std::filesystem::path decide_config_path(const StorageDirs& dirs);

// `cache.db` in the settings file's folder ("cache.db" alone for a bare file name).
std::filesystem::path cache_db_beside(const std::filesystem::path& config_path);

// Deletes an existing `cache.db` that cannot be opened for writing, so the tunnel core can
// create a fresh one; the outcome is logged and loading carries on either way.
void repair_cache_db(const std::filesystem::path& cache_db);

}  // namespace kestrune::storage
