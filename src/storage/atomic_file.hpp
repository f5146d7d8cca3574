#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kestrune::storage {

// Replaces `path` with `contents` so that a crash or a failure at any point leaves either the
// old file or the new one: a temporary file in the same folder (owner-only permissions) is
// written and flushed, renamed over `path`, and the folder is flushed. The folder must exist.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view contents);

// Deletes temporary files of `replace_file` for `path` that a killed process left behind and
// that have not been touched for `age`; younger ones may belong to a save in progress.
void remove_stale_temporaries(const std::filesystem::path& path, std::chrono::seconds age);

}  // namespace kestrune::storage
