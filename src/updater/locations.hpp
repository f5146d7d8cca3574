#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::updater {

// "{os}_{arch}" of the build target, e.g. "linux_x86_64".
std::string platform_tag();

// Whole seconds since 1970; 0 when the clock reads earlier.
std::int64_t unix_time_now();

// "{update_url without trailing /}/manifest.{tag}.json?t={time}".
std::string manifest_url(std::string_view update_url, std::string_view tag, std::int64_t unix_time);

// "{base_url without trailing /}/{path}.zst?t={time}"; the path is inserted unchanged.
std::string download_url(std::string_view base_url, std::string_view path, std::int64_t unix_time);

// The update service's URL: the build setting unless `override_url` (KESTRUNE_UPDATE_URL) passes
// url::check_override_url. Refused overrides are ignored.
std::string resolve_update_url(std::string_view build_url, std::optional<std::string_view> override_url);

// The manifest path with its extension replaced ("a/b.dll" + "bak" -> "a/b.bak", "README" -> "README.bak").
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

// A manifest path decides where files are written: only plain relative paths that stay inside
// the directory they are joined to are accepted.
bool is_safe_relative_path(std::string_view path);

// "404 Not Found"; "<unknown status code>" stands in for a missing reason phrase.
std::string http_status_text(int code);

}  // namespace kestrune::updater
