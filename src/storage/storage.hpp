#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>

#include "storage/storage_data.hpp"
#include "storage/storage_dirs.hpp"

namespace kestrune::storage {

// The cipher pair of the settings file: build defaults, overridable by
// KESTRUNE_SETTINGS_KEY / KESTRUNE_SETTINGS_NONCE.
struct CipherConfig {
  std::string key;    // must be 32 bytes
  std::string nonce;  // 12 bytes
  static CipherConfig from_environment();
};

struct SaveError {
  enum class Kind { Io, Other };
  Kind kind;
  std::error_code code;  // Io
  std::string message;   // display text: the I/O error's text, or "Encryption failed"
};

// The encrypted settings and token file. Shared by reference counting; getters copy
// under a shared lock, setters replace under an exclusive lock, and only `save` writes.
// Saves run one at a time and replace the file whole, so it is never seen half-written.
class Storage {
 public:
  // Never fails: a missing or unusable file yields the defaults. An entry that cannot be read
  // (a folder, FIFO, device, an oversized or unreadable file) is logged and never overwritten.
  static std::shared_ptr<Storage> load();
  static std::shared_ptr<Storage> load(const StorageDirs& dirs, CipherConfig cipher);

  // Writes the current values; on failure the previous file stays as it was and the reason is
  // logged.
  std::expected<void, SaveError> save() const;

  std::filesystem::path config_path() const;
  std::filesystem::path cache_db_path() const;

  std::optional<std::string> access_token() const;
  void set_access_token(std::string token);
  std::optional<std::string> refresh_token() const;
  void set_refresh_token(std::string token);
  void clear_tokens();

  Theme theme() const;
  void set_theme(Theme theme);
  Language language() const;
  void set_language(Language language);
  ConnectionMode connection_mode() const;
  void set_connection_mode(ConnectionMode mode);
  ProxyMode proxy_mode() const;
  void set_proxy_mode(ProxyMode mode);
  std::optional<std::int64_t> last_server_id() const;
  void set_last_server_id(std::int64_t id);
  bool auto_select_server() const;
  void set_auto_select_server(bool value);
  std::optional<std::pair<std::int32_t, std::int32_t>> window_position() const;
  void set_window_position(std::pair<std::int32_t, std::int32_t> position);

  // A copy of the whole record.
  StorageData snapshot() const;

  // `unreadable`: why the file found at `path` could not be read; saving is then refused, so
  // what it holds (the tokens) is not lost.
  Storage(std::filesystem::path path, StorageData data, CipherConfig cipher,
          std::optional<std::string> unreadable = std::nullopt);

 private:
  // Every getter copies under the shared lock, every setter replaces under the exclusive one.
  template <typename T>
  T read(T StorageData::*field) const {
    std::shared_lock lock(mutex_);
    return data_.*field;
  }
  template <typename T, typename V>
  void write(T StorageData::*field, V&& value) {
    std::unique_lock lock(mutex_);
    data_.*field = std::forward<V>(value);
  }

  std::expected<void, SaveError> write_file() const;

  std::filesystem::path path_;
  CipherConfig cipher_;
  std::optional<std::string> unreadable_;
  mutable std::mutex save_mutex_;  // taken before mutex_, never while holding it
  mutable std::shared_mutex mutex_;
  StorageData data_;
};

}  // namespace kestrune::storage
