/*
 * Loads the encrypted settings file into memory, shares its fields between threads and writes them
 * back on request. Loading settles the path first, because the cache repair and the clean-up of
 * temporaries work from it, and then reads, decrypts and parses. Setters change memory alone; a
 * save turns the record into JSON, seals it and replaces the file. A file that could not be read
 * leaves a reason behind that blocks saving, while one that was read but not decoded gives the
 * defaults and may be overwritten.
 */
#include "storage/storage.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "build_config.hpp"
#include "log/log.hpp"
#include "platform/regular_file.hpp"
#include "platform/user_dirs.hpp"
#include "storage/atomic_file.hpp"
#include "storage/cipher.hpp"
#include "storage/config_location.hpp"

namespace kestrune::storage {
namespace {

// A save in progress touches its temporary file constantly; one this old was abandoned.
constexpr std::chrono::seconds stale_temporary_age{3600};

// A variable set to nothing counts as unset. The value is copied because the pointer from `getenv`
// may not outlive later changes to the environment.
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::string(fallback);
  return value;
}

// Far above any real settings file (a few hundred bytes), far below trouble.
constexpr std::size_t max_settings_bytes = 1024 * 1024;

// Every failure to decode means "use the defaults", silently.
StorageData decode_settings(const std::string& sealed, const CipherConfig& cipher) {
  auto plain = open(sealed, cipher.key, cipher.nonce);
  if (!plain) return {};
  // Decoding is all or nothing: one invalid field, such as an unknown theme name, discards the
  // tokens too and yields a default record.
  auto data = from_json(*plain);
  if (!data) return {};
  return *data;
}

}  // namespace

// The values are used as raw bytes, with no hex or base64 decoding, and their lengths are not
// checked here. With a wrong length `open` refuses, so loading gives the defaults, and a save ends
// in "Encryption failed".
CipherConfig CipherConfig::from_environment() {
  return {env_or("KESTRUNE_SETTINGS_KEY", build::default_settings_key),
          env_or("KESTRUNE_SETTINGS_NONCE", build::default_settings_nonce)};
}

StorageDirs StorageDirs::from_environment() {
  auto dirs = platform::user_dirs();
  StorageDirs result;
  // The application folders count only when both base folders are known.
  result.config_dir = platform::app_config_dir(dirs);
  // Feeds the second choice in `decide_config_path`, used when the config folder is unknown or
  // cannot be created.
  result.profile_dir = dirs.home;
  return result;
}

std::shared_ptr<Storage> Storage::load() {
  return load(StorageDirs::from_environment(), CipherConfig::from_environment());
}

std::shared_ptr<Storage> Storage::load(const StorageDirs& dirs, CipherConfig cipher) {
  // Both timings below count from here: if finding the path took 3 ms and reading another 5, the
  // log shows 3 and then 8.
  const auto start = log::Clock::now();
  auto path = decide_config_path(dirs);
  repair_cache_db(cache_db_beside(path));
  // The age limit spares recent temporaries, which may belong to a save still running in another
  // process.
  remove_stale_temporaries(path, stale_temporary_age);
  spdlog::info("[Storage] Config path: {} ({}ms)", path.string(), log::elapsed_ms(start));
  StorageData data;
  std::optional<std::string> unreadable;
  if (auto sealed = platform::read_regular_file(path, max_settings_bytes)) {
    data = decode_settings(*sealed, cipher);
  } else if (sealed.error().kind != platform::FileReadError::Kind::Missing) {
    // A missing file is not recorded, so a first start can still save; the other kinds of failure
    // keep the existing entry from being replaced.
    unreadable = sealed.error().reason;
    spdlog::warn("[Storage] Cannot read {}: {}; using the defaults and leaving it as it is", path.string(),
                 *unreadable);
  }
  spdlog::info("[Storage] Loaded from file ({}ms)", log::elapsed_ms(start));
  return std::make_shared<Storage>(std::move(path), std::move(data), std::move(cipher), std::move(unreadable));
}

Storage::Storage(std::filesystem::path path, StorageData data, CipherConfig cipher,
                 std::optional<std::string> unreadable)
    : path_(std::move(path)), cipher_(std::move(cipher)), unreadable_(std::move(unreadable)), data_(std::move(data)) {}

// Wraps `write_file` so that each of its failure returns is logged in one place.
std::expected<void, SaveError> Storage::save() const {
  auto saved = write_file();
  if (!saved) spdlog::error("[Storage] Failed to save {}: {}", path_.string(), saved.error().message);
  return saved;
}

std::expected<void, SaveError> Storage::write_file() const {
  // Fixed at construction, so no lock is needed to read it.
  if (unreadable_) {
    return std::unexpected(SaveError{
        SaveError::Kind::Other, {}, fmt::format("the file could not be read ({}) and is kept as it is", *unreadable_)});
  }
  // One save at a time, so an older snapshot can never be renamed over a newer one.
  std::lock_guard saving(save_mutex_);
  std::string text;
  {
    // Held while the JSON is built and released before encryption and disk work. A setter that
    // runs after this point is not in the file until the next save.
    std::shared_lock lock(mutex_);
    text = to_json(data_);
  }
  auto sealed = seal(text, cipher_.key, cipher_.nonce);
  if (!sealed) return std::unexpected(SaveError{SaveError::Kind::Other, {}, "Encryption failed"});

  auto io_error = [](std::error_code code) {
    return std::unexpected(SaveError{SaveError::Kind::Io, code, code.message()});
  };
  // The folder may have been removed since loading; creating one that exists is not an error. A
  // bare file name has no parent and skips this.
  if (auto parent = path_.parent_path(); !parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return io_error(error);
  }
  // By now the complete sealed text is in memory, so the failures above return before the settings
  // file is touched.
  if (auto replaced = replace_file(path_, *sealed); !replaced) return io_error(replaced.error());
  return {};
}

std::filesystem::path Storage::config_path() const { return path_; }
std::filesystem::path Storage::cache_db_path() const { return cache_db_beside(path_); }

// Each accessor passes a member pointer to `read` or `write`, which take the lock for that one
// call. Two getters in a row may therefore see different moments; use `snapshot` when fields must
// match.
std::optional<std::string> Storage::access_token() const { return read(&StorageData::access_token); }
void Storage::set_access_token(std::string token) { write(&StorageData::access_token, std::move(token)); }
std::optional<std::string> Storage::refresh_token() const { return read(&StorageData::refresh_token); }
void Storage::set_refresh_token(std::string token) { write(&StorageData::refresh_token, std::move(token)); }
// Both tokens go under one lock, so a snapshot cannot catch one without the other. The file keeps
// the old tokens until `save` is called.
void Storage::clear_tokens() {
  std::unique_lock lock(mutex_);
  data_.access_token.reset();
  data_.refresh_token.reset();
}

Theme Storage::theme() const { return read(&StorageData::theme); }
void Storage::set_theme(Theme theme) { write(&StorageData::theme, theme); }
Language Storage::language() const { return read(&StorageData::language); }
void Storage::set_language(Language language) { write(&StorageData::language, language); }
ConnectionMode Storage::connection_mode() const { return read(&StorageData::connection_mode); }
void Storage::set_connection_mode(ConnectionMode mode) { write(&StorageData::connection_mode, mode); }
ProxyMode Storage::proxy_mode() const { return read(&StorageData::proxy_mode); }
void Storage::set_proxy_mode(ProxyMode mode) { write(&StorageData::proxy_mode, mode); }
std::optional<std::int64_t> Storage::last_server_id() const { return read(&StorageData::last_server_id); }
// Takes a plain id, so once set the value can be changed but not emptied again through this
// setter; the window position works the same way.
void Storage::set_last_server_id(std::int64_t id) { write(&StorageData::last_server_id, id); }
bool Storage::auto_select_server() const { return read(&StorageData::auto_select_server); }
void Storage::set_auto_select_server(bool value) { write(&StorageData::auto_select_server, value); }
std::optional<std::pair<std::int32_t, std::int32_t>> Storage::window_position() const {
  return read(&StorageData::window_position);
}
void Storage::set_window_position(std::pair<std::int32_t, std::int32_t> position) {
  write(&StorageData::window_position, position);
}

// One lock covers the whole copy, so the fields belong to the same moment.
StorageData Storage::snapshot() const {
  std::shared_lock lock(mutex_);
  return data_;
}

}  // namespace kestrune::storage
