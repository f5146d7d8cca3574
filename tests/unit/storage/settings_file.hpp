/*
 * Gives the storage tests encrypted settings bytes, raw file access and scoped environment
 * changes. sealed and document_of use the same default key and nonce, so one reads what the other
 * encrypts unless a test passes its own pair.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "storage/cipher.hpp"
#include "storage/storage.hpp"

namespace kestrune::testing {

// Tests compare serialized output with this text byte for byte, so key order and spacing count as
// much as the values.
inline constexpr const char* default_document =
    R"({"access_token":null,"refresh_token":null,"theme":"Dark","connection_mode":"Intelligent",)"
    R"("last_server_id":null,"auto_select_server":true,)"
    R"("proxy_mode":{"tun_enabled":true,"mixed_enabled":false,"mixed_port":1080},)"
    R"("language":"System","window_position":null})";

inline storage::CipherConfig default_cipher() {
  return {std::string(build::default_settings_key), std::string(build::default_settings_nonce)};
}

inline std::string read_bytes(const std::filesystem::path& path) {
  // A path that cannot be opened gives an empty string instead of an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string sealed(const std::string& plaintext, const storage::CipherConfig& cipher = default_cipher()) {
  return storage::seal(plaintext, cipher.key, cipher.nonce).value();
}

// The decrypted JSON text of a settings file, absent when it does not decrypt.
inline std::optional<std::string> document_of(const std::filesystem::path& path,
                                              const storage::CipherConfig& cipher = default_cipher()) {
  return storage::open(read_bytes(path), cipher.key, cipher.nonce);
}

// Sets or unsets environment variables for one scope and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv& set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    // Copied before apply runs, because setenv may invalidate the pointer from getenv. An absent
    // value means the variable was unset, which differs from empty.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    apply(name, value);
    return *this;
  }
  ~ScopedEnv() {
    // Newest first, so a name set twice ends at its first value: going 1, 2, 3 saves 1 then 2, and
    // undoing applies 2 then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->name, it->value);
  }

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  struct Saved {
    // Only the pointer is kept, so the name must outlive this scope, as a string literal does.
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

}  // namespace kestrune::testing
