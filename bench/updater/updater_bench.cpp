// Prints throughput ratios of the updater's hashing and verified download against
// `openssl dgst -sha256` and `curl | tee >(openssl dgst) | zstd -d | openssl dgst` on the same data.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "kestrunelib/hash.hpp"
#include "log/log.hpp"
#include "update_service.hpp"
#include "updater/downloader.hpp"
#include "updater/update_manager.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 3;

// Best wall time of `rounds` runs, in seconds.
double best_of(const std::function<bool()>& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    // One failed run throws away the earlier timings and returns -1, which the callers detect with
    // `mine < 0`.
    if (!run()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Collects the command's standard output only. The exit status is not passed on, so a command that
// fails shows up later as a digest that does not match.
std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Half random, half repetitive: compresses roughly like a program's files.
std::string make_content(std::size_t size) {
  std::string data(size, '\0');
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i < size; i += 8) {
    // Blocks of 4096 bytes alternate: offsets 0 to 4095 are random, while 4096 to 8191 repeat one
    // constant whose low byte alone varies, since i % 97 stays below 256. The fixed seed gives the
    // same bytes on every run.
    std::uint64_t v = ((i / 4096) % 2 == 0) ? rng() : 0x6e72747365746b00ull + (i % 97);
    // The last copy is cut to the bytes left: with size 20 and i = 16 it writes 4 bytes, not 8.
    std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return data;
}

// `mine` and `reference` are seconds for the same amount of data, so the throughput ratio is the
// inverted time ratio: 2.5 s against a reference of 2.0 s gives 0.80, below the target.
void report(const char* what, double mine, double reference, double megabytes) {
  fmt::print("{:<36} kestrune {:8.1f} MB/s   reference {:8.1f} MB/s   ratio {:.2f} (target >= 0.90)\n", what,
             megabytes / mine, megabytes / reference, reference / mine);
}

fs::path make_temp_dir() {
  auto dir = fs::temp_directory_path() / fmt::format("kestrune-bench-{}", std::random_device{}());
  fs::create_directories(dir);
  return dir;
}

void bench_hashing(const fs::path& dir) {
  const auto file = dir / "hash.bin";
  const std::size_t size = 256u << 20;
  {
    // The inner block closes the stream, so the whole file is written before hashing starts, and
    // it also frees the 256 MB buffer.
    std::ofstream out(file, std::ios::binary);
    auto data = make_content(size);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  std::string digest;
  double mine = best_of([&] {
    auto d = kestrunelib::hash_file(file);
    if (d) digest = *d;
    return d.has_value();
  });
  std::string reference_digest;
  double reference = best_of([&] {
    // With -r the digest comes first and the file name after it; the first 64 characters are the
    // 32 digest bytes in hex.
    reference_digest = shell_output("openssl dgst -sha256 -r '" + file.string() + "'").substr(0, 64);
    return true;
  });
  // Speeds are printed only when both sides computed the same digest.
  if (mine < 0 || digest != reference_digest) {
    fmt::print("hashing: digests differ ({} vs {})\n", digest, reference_digest);
    return;
  }
  report("SHA-256 of a 256 MB file", mine, reference, static_cast<double>(size) / (1 << 20));
  fs::remove(file);
}

void bench_download(const fs::path& dir) {
  using namespace kestrune;
  const auto content = make_content(400u << 20);
  demo::UpdateService service;
  service.catalog().publish("bench", {{"payload.bin", content}});
  const std::string compressed = demo::zstd_compress(content);
  // Throughput counts the compressed bytes that travel, not the 400 MB they unpack to.
  const double megabytes = static_cast<double>(compressed.size()) / (1 << 20);
  const std::string hash = demo::sha256_hex(content);
  const std::string compressed_hash = demo::sha256_hex(compressed);

  const std::vector<updater::FileInfo> files{
      updater::FileInfo{"payload.bin", hash, content.size(), compressed.size(), compressed_hash}};
  auto http = updater::make_curl_http_client(updater::updater_user_agent());
  asio::io_context app;
  asio::thread_pool pool(2);
  updater::ProgressSender progress(app.get_executor(), [](const updater::UpdateState&) {});
  bool ok = true;
  double mine = best_of([&] {
    auto work = updater::create_work_dir(dir);
    if (!work) return false;
    updater::DownloadJob job{
        pool.get_executor(), http->get(), &progress, service.origin() + "/app/pc/update/files/", *work, 0};
    // The coroutine refers to job, files and ok by reference. That holds because app.run() below
    // returns only after the coroutine has finished.
    asio::co_spawn(
        app,
        [&]() -> asio::awaitable<void> {
          auto r = co_await updater::download_files(job, files);
          if (!r) {
            fmt::print("download failed: {}\n", r.error().display());
            ok = false;
          }
        },
        asio::detached);
    // An io_context that ran out of work stays stopped, so without restart() the run() of the
    // second round would return at once.
    app.restart();
    app.run();
    fs::remove_all(*work);
    return ok;
  });

  const auto url = service.origin() + "/app/pc/update/files/payload.bin.zst";
  const auto compressed_out = dir / "compressed.sha";
  std::string reference_digest;
  double reference = best_of([&] {
    // popen starts sh, but >(...) is bash syntax, hence the explicit bash. The digest of the
    // compressed stream goes to a file, so standard output carries only the digest of the unpacked
    // data, which is compared with `hash` below.
    auto cmd = fmt::format(
        "bash -c \"curl -s '{}' | tee >(openssl dgst -sha256 -r > '{}') | zstd -d | openssl dgst "
        "-sha256 -r\"",
        url, compressed_out.string());
    reference_digest = shell_output(cmd).substr(0, 64);
    return true;
  });
  pool.join();
  if (mine < 0 || reference_digest != hash) {
    fmt::print("download: failed or digests differ\n");
    return;
  }
  report(fmt::format("download+verify+unzstd+verify {:.0f} MB", megabytes).c_str(), mine, reference, megabytes);
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  auto dir = make_temp_dir();
  bench_hashing(dir);
  bench_download(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
