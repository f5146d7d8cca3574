/*
 * Computes SHA-256 with the Windows BCrypt API. All objects share one algorithm provider, while
 * each owns its hash handle from constructor to destructor.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <new>

#include "kestrunelib/hash.hpp"

namespace kestrunelib {

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : impl_(new Impl) {
  // Initialised once, even with several threads. A failed open is remembered as null, so every
  // later construction throws too.
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE a = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) a = nullptr;
    return a;
  }();
  if (algorithm == nullptr || !BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0))) {
    // The destructor does not run when the constructor throws, so impl_ is freed here.
    delete impl_;
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  if (impl_->hash != nullptr) BCryptDestroyHash(impl_->hash);
  delete impl_;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // BCrypt takes at most 4 GiB per call.
  while (!bytes.empty()) {
    // Pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5.
    const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 0x40000000));
    BCryptHashData(impl_->hash, const_cast<PUCHAR>(bytes.data()), n, 0);
    bytes = bytes.subspan(n);
  }
}

std::string Sha256::finish_hex() {
  std::array<std::uint8_t, 32> digest{};
  BCryptFinishHash(impl_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return to_hex(digest);
}

}  // namespace kestrunelib
