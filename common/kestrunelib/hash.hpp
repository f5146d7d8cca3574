#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kestrunelib/update_error.hpp"

namespace kestrunelib {

// SHA-256 of a file's whole content as 64 lower-case hex characters.
// Blocking: call it from the worker pool.
std::expected<std::string, UpdateError> hash_file(const std::filesystem::path& path);

// Removes one leading "sha256:" from a manifest digest.
std::string_view strip_hash_prefix(std::string_view digest);

// Lower-case hex of a byte string, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Incremental SHA-256 for digests computed while streaming.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // Lower-case hex digest; the object is spent afterwards.
  std::string finish_hex();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace kestrunelib
