#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::storage {

// AES-256-GCM with a fixed key and nonce and no associated data, as the settings file uses:
// the sealed form is the ciphertext followed by the 16-byte tag.
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;

// Absent when the key or nonce has the wrong length or the cipher fails.
std::optional<std::string> seal(std::string_view plaintext, std::string_view key, std::string_view nonce);

// Absent when the input is shorter than a tag, the tag does not match, or the key/nonce is unusable.
std::optional<std::string> open(std::string_view sealed, std::string_view key, std::string_view nonce);

}  // namespace kestrune::storage
