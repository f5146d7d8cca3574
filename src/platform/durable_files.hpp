#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kestrune::platform {

// Replaces `path` with `contents` so that a crash at any point leaves either the old file or the
// new one: a temporary file named `path` + `temporary_infix` + six random characters is created
// in the same folder (owner-only permissions), written and flushed, renamed over `path`, and the
// folder is flushed. On failure the temporary file is removed.
std::expected<void, std::error_code> replace_file_durably(const std::filesystem::path& path, std::string_view contents,
                                                          std::string_view temporary_infix);

// True when `path` opens for appending: never created or truncated, and a FIFO cannot block.
bool opens_for_append(const std::filesystem::path& path);

}  // namespace kestrune::platform
