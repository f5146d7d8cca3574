/*
 * Hashes files and formats digests. hash_file() feeds a file block by block into Sha256, whose
 * platform-specific finish_hex() returns through to_hex() here, so a file of any size needs only
 * one small buffer. Open and read failures come back as IoError values.
 */
#include "kestrunelib/hash.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace kestrunelib {

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // The byte 0xAF becomes "a" and then "f".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::expected<std::string, UpdateError> hash_file(const std::filesystem::path& path) {
#ifdef _WIN32
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
#else
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
#endif
  if (!file) {
    return std::unexpected(UpdateError::make(UpdateError::Kind::IoError,
                                             fmt::format("无法打开文件 {}: {}", path.string(), std::strerror(errno))));
  }
  Sha256 sha;
  std::array<std::uint8_t, 8192> buffer;
  for (;;) {
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0) sha.update(std::span(buffer.data(), n));
    // A short read means either the end or an error, and only ferror() tells them apart. A file of
    // exactly 8192 bytes takes a second read that returns 0; an empty file gives the digest of no
    // bytes.
    if (n < buffer.size()) {
      if (std::ferror(file.get())) {
        return std::unexpected(
            UpdateError::make(UpdateError::Kind::IoError, fmt::format("读取文件失败: {}", std::strerror(errno))));
      }
      break;
    }
  }
  return sha.finish_hex();
}

std::string_view strip_hash_prefix(std::string_view digest) {
  constexpr std::string_view prefix = "sha256:";
  // The result still points into the caller's text, so that text must outlive it.
  if (digest.starts_with(prefix)) digest.remove_prefix(prefix.size());
  return digest;
}

}  // namespace kestrunelib
