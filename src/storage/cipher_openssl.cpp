/*
 * Encrypts a text with AES-256-GCM into ciphertext followed by its authentication tag, and turns
 * such a string back into the text. The two directions mirror each other: check sizes, set up a
 * context that frees itself on each return path, run the data through OpenSSL, and handle the tag.
 * The nonce is not part of the output, so the reader must supply the same key and nonce as the
 * writer. Failures come back as nullopt without a reason, and nothing is kept between calls.
 */
#include "storage/cipher.hpp"

#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace kestrune::storage {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

bool usable(std::string_view key, std::string_view nonce) {
  return key.size() == key_size && nonce.size() == nonce_size;
}

}  // namespace

std::optional<std::string> seal(std::string_view plaintext, std::string_view key, std::string_view nonce) {
  // OpenSSL takes lengths as int, so a longer text would not survive the cast further down.
  if (!usable(key, nonce) || plaintext.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  // The first init picks the cipher, then the nonce length is set, and the second init supplies
  // key and nonce. The nonce is read with the length in force at that moment, so this order must
  // stay.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
    return std::nullopt;
  }
  // One buffer holds both parts: for a 100-byte text, bytes 0 to 99 are ciphertext and the tag
  // starts at offset 100.
  std::string out(plaintext.size() + tag_size, '\0');
  int written = 0;
  // An empty text skips this step, and the result is then the tag alone.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), bytes(out), &written, bytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + written, &tail) != 1) return std::nullopt;
  if (static_cast<std::size_t>(written + tail) != plaintext.size()) return std::nullopt;
  // GCM has a tag to hand out once the final step has run, so this cannot move up.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), bytes(out) + plaintext.size()) !=
      1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open(std::string_view sealed, std::string_view key, std::string_view nonce) {
  // Anything shorter than a tag would make the subtraction below wrap around; exactly one tag is
  // accepted and opens to an empty text.
  if (!usable(key, nonce) || sealed.size() < tag_size || sealed.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - tag_size);
  // Copied because the control call that receives the tag takes a non-const pointer.
  std::string tag(sealed.substr(ciphertext.size()));
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
    return std::nullopt;
  }
  std::string plain(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(ciphertext),
                                               static_cast<int>(ciphertext.size())) != 1) {
    return std::nullopt;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag.data()) != 1) {
    return std::nullopt;
  }
  // The final step compares the tag in constant time; nothing decrypted is returned on a mismatch.
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &tail) != 1) return std::nullopt;
  plain.resize(static_cast<std::size_t>(written + tail));
  return plain;
}

}  // namespace kestrune::storage
