/*
 * Fetches the files of an update into a working directory, one after another. Each file is
 * downloaded to a temporary name, checked against its compressed hash, decompressed to a second
 * temporary name, checked against its original hash and only then renamed to its final path.
 * Hashes are computed while the bytes are written, so no file is read again just to be verified.
 * The coroutine download_files sets this order and hands the blocking steps to job.pool, awaiting
 * each before it starts the next.
 */
#include "updater/downloader.hpp"

#include <zstd.h>

#ifdef _WIN32
#include <direct.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "async/blocking.hpp"
#include "kestrunelib/hash.hpp"
#include "log/log.hpp"
#include "updater/locations.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;
using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// Bounds how much of an error response is held in memory.
constexpr std::size_t max_error_body = 64 * 1024;

UpdateError io_error(std::string text) { return UpdateError::make(Kind::IoError, std::move(text)); }
// The operating system's text for errno, safe on any thread.
std::string errno_text(int err) { return std::system_category().message(err); }
UpdateError io_error_errno() { return io_error(errno_text(errno)); }

File open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
  // The C runtime's wide call, for folder names outside the ANSI code page; modes are ASCII.
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return File(_wfopen(path.c_str(), wide_mode.c_str()), &std::fclose);
#else
  return File(std::fopen(path.c_str(), mode), &std::fclose);
#endif
}

// Flushes and closes, reporting what the close finds (a full disk often shows only here).
std::expected<void, UpdateError> close_file(File& file) {
  // Ownership is given up first, because fclose ends the stream even when it fails and the deleter
  // must not close it again.
  std::FILE* raw = file.release();
  if (std::fflush(raw) != 0) {
    // Saved before fclose, which may overwrite errno.
    int err = errno;
    std::fclose(raw);
    return std::unexpected(io_error(errno_text(err)));
  }
  if (std::fclose(raw) != 0) return std::unexpected(io_error_errno());
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

// Zero means undeclared: size_limit(500) is 500, size_limit(0) is 1 GiB.
std::uint64_t size_limit(std::uint64_t declared) { return declared > 0 ? declared : undeclared_size_limit; }

// For "bin/core.dll" the temporary names are bin/core.zst.tmp and bin/core.tmp. Files that differ
// only in their extension share these names, so they must not be staged at the same time;
// download_files finishes one file before it begins the next.
StagingPaths staging_paths(const fs::path& work_dir, std::string_view manifest_path) {
  auto final_path = work_dir / fs::path(manifest_path);
  return {final_path, with_extension(final_path, "zst.tmp"), with_extension(final_path, "tmp")};
}

// Creating the directory is itself the test for a free name, so two processes cannot both get the
// same one. Only a name already taken leads to another attempt, up to 100; any other error is
// returned at once.
std::expected<fs::path, UpdateError> create_work_dir(const fs::path& temp_root) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "kestrune-update-";
    for (int i = 0; i < 6; ++i) name.push_back(alphabet[pick(rd)]);
    auto dir = temp_root / name;
#ifdef _WIN32
    // The user's own temporary folder already keeps others out.
    if (::_wmkdir(dir.c_str()) == 0) return dir;
#else
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
#endif
    if (errno != EEXIST) return std::unexpected(io_error_errno());
  }
  return std::unexpected(io_error(errno_text(EEXIST)));
}

// The handlers below cannot return an error through the HTTP client, so they store it in failure
// and return false to stop the transfer. After get returns, failure is looked at first, since the
// client's own text would only say that the transfer was aborted.
std::expected<FetchedFile, UpdateError> fetch_to_file(HttpClient& http, const std::string& url, const fs::path& file,
                                                      std::uint64_t fallback_total, std::string_view manifest_path,
                                                      const std::function<void(float)>& on_progress) {
  File out(nullptr, &std::fclose);
  std::optional<UpdateError> failure;
  std::string error_body;
  bool success_status = false;
  std::uint64_t denominator = 0;
  FetchedFile fetched;
  kestrunelib::Sha256 sha;
  const std::uint64_t limit = size_limit(fallback_total);
  auto too_large = [&] {
    return UpdateError::make(Kind::DownloadError,
                             fmt::format("{} is larger than its declared {} bytes", manifest_path, limit));
  };

  auto on_head = [&](int status, std::optional<std::uint64_t> length) {
    success_status = status >= 200 && status <= 299;
    if (!success_status) return true;  // the body becomes the error text
    // A declared length above the limit ends the transfer before the file is opened, so nothing is
    // created or truncated.
    if (length && *length > limit) {
      failure = too_large();
      return false;
    }
    denominator = length.value_or(fallback_total);
    out = open_file(file, "wb");
    if (!out) {
      failure = io_error_errno();
      return false;
    }
    return true;
  };
  auto on_chunk = [&](std::span<const char> chunk) {
    // Past the cap the rest is dropped: with 65,000 bytes held, a chunk of 1,000 adds only 536.
    // Returning true lets the response finish, so its status can be reported.
    if (!success_status) {
      // An error page is shown to the user: a line's worth is plenty.
      error_body.append(chunk.data(),
                        std::min(chunk.size(), max_error_body - std::min(max_error_body, error_body.size())));
      return true;
    }
    // Written as a subtraction because a sum could overflow; bytes_received never exceeds limit,
    // so the difference cannot wrap. With a limit of 100 and 90 received, a chunk of 11 is refused
    // before any of it is written.
    if (chunk.size() > limit - fetched.bytes_received) {
      failure = too_large();
      return false;
    }
    // The file is open here because the client reports the head, and so runs on_head, before the
    // first chunk.
    if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
      failure = io_error_errno();
      return false;
    }
    sha.update(std::string_view(chunk.data(), chunk.size()));
    fetched.bytes_received += chunk.size();
    float progress = 0.0f;
    // With neither a length nor a fallback size the denominator is zero, and progress stays at 0
    // instead of dividing by it.
    if (denominator > 0) {
      progress = static_cast<float>(fetched.bytes_received) / static_cast<float>(denominator) * 100.0f;
      // A wrong size in the manifest must not push the bar past full.
      if (progress > 100.0f) progress = 100.0f;
    }
    on_progress(progress);
    return true;
  };

  HttpOutcome outcome = http.get({url, std::nullopt}, on_head, on_chunk);
  if (failure) return std::unexpected(*failure);
  // Status 0 means no response head was reported, so only the client's error text can explain the
  // failure.
  if (outcome.status == 0) return std::unexpected(UpdateError::make(Kind::DownloadError, outcome.error));
  if (outcome.status < 200 || outcome.status > 299) {
    if (!outcome.error.empty()) error_body.clear();
    return std::unexpected(UpdateError::make(
        Kind::DownloadError,
        fmt::format("HTTP {}: {} for {}", http_status_text(outcome.status), error_body, manifest_path)));
  }
  // A 2xx status with an error is a body cut off partway, which must not pass as a finished
  // download.
  if (!outcome.error.empty()) return std::unexpected(UpdateError::make(Kind::DownloadError, outcome.error));
  if (!out) {  // a 2xx response whose head never reached us
    return std::unexpected(UpdateError::make(Kind::DownloadError, "no response body"));
  }
  // Closed before success is returned, so that buffered bytes have reached the file when
  // decompress_file opens it by name.
  if (auto closed = close_file(out); !closed) return std::unexpected(closed.error());
  fetched.sha256 = sha.finish_hex();
  return fetched;
}

// Reads 8,192 bytes at a time and writes each decoded block while hashing it, so memory use does
// not grow with the file. Several zstd frames in a row are decoded as one output.
std::expected<std::string, UpdateError> decompress_file(const fs::path& from, const fs::path& to,
                                                        std::uint64_t max_output) {
  File in = open_file(from, "rb");
  if (!in) return std::unexpected(io_error_errno());
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) return std::unexpected(io_error("Decompression error: cannot create a zstd decoder"));
  File out = open_file(to, "wb");
  if (!out) return std::unexpected(io_error_errno());

  kestrunelib::Sha256 sha;
  std::array<char, 8192> in_buffer;
  std::vector<char> out_buffer(65536);
  std::size_t last = 0;  // 0 when the last frame was complete
  bool read_any = false;
  std::uint64_t written = 0;
  for (;;) {
    std::size_t n = std::fread(in_buffer.data(), 1, in_buffer.size(), in.get());
    if (n == 0) {
      if (std::ferror(in.get())) return std::unexpected(io_error_errno());
      break;
    }
    read_any = true;
    ZSTD_inBuffer input{in_buffer.data(), n, 0};
    // Drain everything this input produces, in blocks of up to 65,536 bytes.
    while (input.pos < input.size || last != 0) {
      // The decoder can hold more output than one block takes, even after all input is used. If
      // one input yields 150,000 bytes, the blocks are 65,536, 65,536 and 18,928; the last is not
      // full, so nothing is left to drain.
      ZSTD_outBuffer output{out_buffer.data(), out_buffer.size(), 0};
      last = ZSTD_decompressStream(dctx.get(), &output, &input);
      if (ZSTD_isError(last)) {
        return std::unexpected(io_error(fmt::format("Decompression error: {}", ZSTD_getErrorName(last))));
      }
      if (output.pos > 0) {
        // The same subtraction form as in fetch_to_file: written stays at or below max_output, and
        // a block that would pass it is refused before it is written.
        if (output.pos > max_output - written) {
          return std::unexpected(
              io_error(fmt::format("Decompression error: output larger than its declared {} bytes", max_output)));
        }
        written += output.pos;
        if (std::fwrite(out_buffer.data(), 1, output.pos, out.get()) != output.pos) {
          return std::unexpected(io_error_errno());
        }
        sha.update(std::string_view(out_buffer.data(), output.pos));
      }
      if (input.pos == input.size && output.pos < output.size) break;  // needs more input
    }
  }
  // A nonzero value at the end of the file means the decoder still expected data. A file of zero
  // bytes is let through and gives an empty output with the hash of no data.
  if (read_any && last != 0) {
    return std::unexpected(io_error("Decompression error: input ends before the zstd frame is complete"));
  }
  if (auto closed = close_file(out); !closed) return std::unexpected(closed.error());
  return sha.finish_hex();
}

// Both parameters are references used across suspensions, so the caller must keep the job, its
// http and progress objects and the list alive until the coroutine finishes. An empty list
// succeeds at once.
asio::awaitable<std::expected<void, UpdateError>> download_files(const DownloadJob& job,
                                                                 const std::vector<FileInfo>& files) {
  const auto n = static_cast<std::uint32_t>(files.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const FileInfo& info = files[i];
    const auto paths = staging_paths(job.work_dir, info.path);
    const auto url = download_url(job.base_url, info.path, job.unix_time);
    spdlog::info("Downloading: {} from {}", info.path, url);

    // Manifest paths may contain folders. The temporary files sit beside the final one, so this
    // folder must exist before the download opens its file.
    auto parent = co_await async::run_blocking(job.pool, [&]() -> std::expected<void, UpdateError> {
      std::error_code ec;
      fs::create_directories(paths.final_path.parent_path(), ec);
      if (ec) return std::unexpected(io_error(ec.message()));
      return {};
    });
    if (!parent) co_return std::unexpected(parent.error());

    auto fetched = co_await async::run_blocking(job.pool, [&] {
      // The compressed size serves both as the download limit and as the progress total when the
      // server sends no length. Progress is sent from inside the blocking job, with files counted
      // from 1.
      return fetch_to_file(*job.http, url, paths.download_path, info.compressed_size, info.path, [&](float progress) {
        job.progress->send(update_state::Downloading{i + 1, n, progress, info.path});
      });
    });
    if (!fetched) co_return std::unexpected(fetched.error());

    const std::string expected_compressed(kestrunelib::strip_hash_prefix(info.compressed_hash));
    // Checked before decompression, so the decoder only gets bytes that match the manifest. The
    // comparison is of text, so upper and lower case hex digits would differ.
    if (fetched->sha256 != expected_compressed) {
      co_await async::run_blocking(job.pool, [&] { remove_quietly(paths.download_path); });
      spdlog::error("Compressed file hash mismatch for {}: expected {}, got {}", info.path, expected_compressed,
                    fetched->sha256);
      co_return std::unexpected(UpdateError::hash_mismatch(expected_compressed, fetched->sha256));
    }
    spdlog::debug("Compressed file hash verified for {}", info.path);

    // The declared original size bounds the output, so a small archive cannot expand without
    // limit.
    auto digest = co_await async::run_blocking(
        job.pool, [&] { return decompress_file(paths.download_path, paths.decompress_path, size_limit(info.size)); });
    if (!digest) co_return std::unexpected(digest.error());

    const std::string expected_original(kestrunelib::strip_hash_prefix(info.hash));
    if (*digest != expected_original) {
      co_await async::run_blocking(job.pool, [&] {
        remove_quietly(paths.download_path);
        remove_quietly(paths.decompress_path);
      });
      spdlog::error("Decompressed file hash mismatch for {}: expected {}, got {}", info.path, expected_original,
                    *digest);
      co_return std::unexpected(UpdateError::hash_mismatch(expected_original, *digest));
    }
    spdlog::debug("Original file hash verified for {}", info.path);

    // Runs only after both hashes matched, so a file under its final name is a verified one. The
    // rename stays within one folder and needs no copy.
    auto moved = co_await async::run_blocking(job.pool, [&]() -> std::expected<void, UpdateError> {
      remove_quietly(paths.download_path);
      std::error_code ec;
      fs::rename(paths.decompress_path, paths.final_path, ec);
      if (ec) return std::unexpected(io_error(ec.message()));
      return {};
    });
    if (!moved) co_return std::unexpected(moved.error());
    spdlog::info("Downloaded and decompressed: {} ({} bytes compressed -> {} bytes)", info.path,
                 fetched->bytes_received, info.size);
  }
  co_return std::expected<void, UpdateError>{};
}

}  // namespace kestrune::updater
