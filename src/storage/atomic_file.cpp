/*
 * Replaces files through a temporary and sweeps up abandoned temporaries; the shared infix is what
 * lets the sweep recognise them.
 */
#include "storage/atomic_file.hpp"

#include <string>

#include "platform/durable_files.hpp"

namespace kestrune::storage {
namespace {

constexpr std::string_view temporary_infix = ".tmp-";
constexpr std::size_t temporary_suffix_length = 6;  // mkstemp's XXXXXX

// A bare file name has an empty parent, which a directory iterator cannot open; "." stands for the
// same folder.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view contents) {
  return platform::replace_file_durably(path, contents, temporary_infix);
}

void remove_stale_temporaries(const std::filesystem::path& path, std::chrono::seconds age) {
  // For settings.json the prefix is "settings.json.tmp-", 18 characters, so only names of exactly
  // 24 characters starting with it qualify.
  const std::string prefix = path.filename().string() + std::string(temporary_infix);
  const auto cutoff = std::filesystem::file_time_type::clock::now() - age;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder_of(path), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + temporary_suffix_length) continue;
    // Kept apart from ec, which ends the loop: a file that vanishes or cannot be read is merely
    // skipped.
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || entry_error) continue;
    auto modified = it->last_write_time(entry_error);
    if (entry_error || modified > cutoff) continue;
    std::filesystem::remove(it->path(), entry_error);
  }
}

}  // namespace kestrune::storage
