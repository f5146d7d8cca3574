/*
 * Computes SHA-256 with OpenSSL's EVP interface, with one digest context per object.
 */
#include <openssl/evp.h>

#include <array>
#include <new>

#include "kestrunelib/hash.hpp"

namespace kestrunelib {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(new Impl) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    // Freeing a null context is allowed, so this one branch serves both a failed allocation and a
    // failed initialisation.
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

std::string Sha256::finish_hex() {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest.data(), &len);
  // Only the first `len` bytes are digest: 32 for SHA-256, thus 64 characters.
  return to_hex(std::span(digest.data(), len));
}

}  // namespace kestrunelib
