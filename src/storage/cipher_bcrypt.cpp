/*
 * Seals and opens strings with AES-GCM through Windows CNG. Both directions check the sizes, make
 * a key object from the process-wide algorithm handle and describe nonce and tag in a mode
 * structure. A failure at any step comes back as an absent result.
 */
#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <memory>

#include "storage/cipher.hpp"

namespace kestrune::storage {
namespace {

// CNG takes non-const pointers even for input, hence the cast; the view overload is used only for
// data the calls read.
PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }
PUCHAR bytes(std::string& s) { return reinterpret_cast<PUCHAR>(s.data()); }

bool usable(std::string_view key, std::string_view nonce) {
  return key.size() == key_size && nonce.size() == nonce_size;
}

// AES in GCM chaining, opened once for the process.
BCRYPT_ALG_HANDLE aes_gcm() {
  // Initialised once, even with several threads calling. A failure is remembered too: the null
  // handle stays, and every later seal or open is absent.
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE a = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&a, BCRYPT_AES_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
    auto mode = const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM);
    // The property's size is in bytes and includes the terminating null.
    if (!BCRYPT_SUCCESS(BCryptSetProperty(a, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                                          static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0))) {
      BCryptCloseAlgorithmProvider(a, 0);
      return BCRYPT_ALG_HANDLE{};
    }
    return a;
  }();
  return algorithm;
}

// Releases the key object on every return path; the algorithm handle it came from stays open.
struct KeyCloser {
  void operator()(void* key) const { BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<void, KeyCloser>;

Key make_key(std::string_view key) {
  BCRYPT_ALG_HANDLE algorithm = aes_gcm();
  if (algorithm == nullptr) return nullptr;
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptGenerateSymmetricKey(algorithm, &handle, nullptr, 0, bytes(key), static_cast<ULONG>(key.size()), 0))) {
    return nullptr;
  }
  return Key(handle);
}

// Stores pointers, not copies: the nonce and tag buffers must outlive the cipher call that uses
// the result.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(std::string_view nonce, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(tag_size);
  return info;
}

}  // namespace

std::optional<std::string> seal(std::string_view plaintext, std::string_view key, std::string_view nonce) {
  // The INT_MAX limit keeps the ULONG casts below exact.
  if (!usable(key, nonce) || plaintext.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  auto k = make_key(key);
  if (!k) return std::nullopt;
  // One buffer holds both parts: 100 bytes of plaintext give 116, with ciphertext in 0 to 99 and
  // the tag written directly to 100 to 115.
  std::string out(plaintext.size() + tag_size, '\0');
  auto info = mode_info(nonce, bytes(out) + plaintext.size());
  ULONG written = 0;
  if (!BCRYPT_SUCCESS(BCryptEncrypt(k.get(), bytes(plaintext), static_cast<ULONG>(plaintext.size()), &info, nullptr, 0,
                                    bytes(out), static_cast<ULONG>(plaintext.size()), &written, 0)) ||
      written != plaintext.size()) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open(std::string_view sealed, std::string_view key, std::string_view nonce) {
  if (!usable(key, nonce) || sealed.size() < tag_size || sealed.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  // A sealed text of 116 bytes splits into 100 and 16; one of exactly 16 is a tag alone and can
  // open to an empty string.
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - tag_size);
  // Copied because the mode structure wants a writable tag pointer.
  std::string tag(sealed.substr(ciphertext.size()));
  auto k = make_key(key);
  if (!k) return std::nullopt;
  auto info = mode_info(nonce, bytes(tag));
  std::string plain(ciphertext.size(), '\0');
  ULONG written = 0;
  // BCrypt checks the tag before it hands out any plaintext; a mismatch fails the call.
  if (!BCRYPT_SUCCESS(BCryptDecrypt(k.get(), bytes(ciphertext), static_cast<ULONG>(ciphertext.size()), &info, nullptr,
                                    0, bytes(plain), static_cast<ULONG>(plain.size()), &written, 0))) {
    return std::nullopt;
  }
  plain.resize(written);
  return plain;
}

}  // namespace kestrune::storage
