#include "kestrunelib/hash.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace kestrunelib {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(new Impl) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(impl_->ctx);
    delete impl_;
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(impl_->ctx);
  delete impl_;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string Sha256::finish_hex() {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest.data(), &len);
  return to_hex(std::span(digest.data(), len));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::expected<std::string, UpdateError> hash_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    return std::unexpected(UpdateError::make(UpdateError::Kind::IoError,
                                             fmt::format("无法打开文件 {}: {}", path.string(), std::strerror(errno))));
  }
  Sha256 sha;
  std::array<std::uint8_t, 8192> buffer;
  for (;;) {
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0) sha.update(std::span(buffer.data(), n));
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
  if (digest.starts_with(prefix)) digest.remove_prefix(prefix.size());
  return digest;
}

}  // namespace kestrunelib
