#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "kestrunelib/update_error.hpp"
#include "updater/http_client.hpp"
#include "updater/manifest.hpp"
#include "updater/progress.hpp"

namespace kestrune::updater {

using kestrunelib::UpdateError;

// Where one file passes through the working directory.
struct StagingPaths {
  std::filesystem::path final_path;       // work_dir / path
  std::filesystem::path download_path;    // extension replaced by "zst.tmp"
  std::filesystem::path decompress_path;  // extension replaced by "tmp"
};
StagingPaths staging_paths(const std::filesystem::path& work_dir, std::string_view manifest_path);

// Blocking: a new "kestrune-update-XXXXXX" directory (mode 0700) under `temp_root`.
std::expected<std::filesystem::path, UpdateError> create_work_dir(const std::filesystem::path& temp_root);

struct FetchedFile {
  std::uint64_t bytes_received = 0;
  std::string sha256;
};

// The most a file may grow to when the manifest declares no size for it.
inline constexpr std::uint64_t undeclared_size_limit = 1ULL << 30;

// The manifest's size as the most bytes to accept: the declared size, else the ceiling above.
std::uint64_t size_limit(std::uint64_t declared);

// Blocking: streams the response body into `file`, hashing it on the way. `on_progress` gets the
// percent of the file after every chunk (against the declared length, else `fallback_total`).
// A body longer than `size_limit(fallback_total)` is refused before it is written past it.
std::expected<FetchedFile, UpdateError> fetch_to_file(HttpClient& http, const std::string& url,
                                                      const std::filesystem::path& file, std::uint64_t fallback_total,
                                                      std::string_view manifest_path,
                                                      const std::function<void(float)>& on_progress);

// Blocking: streaming zstd decompression of `from` into `to`; the result is the SHA-256 of the
// output. Output beyond `max_output` bytes is refused as soon as it appears.
std::expected<std::string, UpdateError> decompress_file(const std::filesystem::path& from,
                                                        const std::filesystem::path& to,
                                                        std::uint64_t max_output = undeclared_size_limit);

struct DownloadJob {
  asio::any_io_executor pool;
  HttpClient* http = nullptr;
  ProgressSender* progress = nullptr;
  std::string base_url;
  std::filesystem::path work_dir;
  std::int64_t unix_time = 0;
};

// The download phase: every file in order, each verified twice and moved to its final path in
// the working directory. The first failure ends the phase.
asio::awaitable<std::expected<void, UpdateError>> download_files(const DownloadJob& job,
                                                                 const std::vector<FileInfo>& files);

}  // namespace kestrune::updater
