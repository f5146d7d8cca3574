#include "vpn/server_key.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace kestrune::vpn {
namespace {

// SipHash-1-3, zero key, 64-bit output.
std::uint64_t siphash13(const std::string& message) {
  struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  if (!ctx) std::abort();

  std::array<unsigned char, 16> key{};
  unsigned int size = 8, c_rounds = 1, d_rounds = 3;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 8> out{};
  std::size_t out_len = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &out_len, out.size()) != 1 || out_len != 8) {
    std::abort();  // a built-in algorithm with fixed parameters cannot fail
  }
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | out[static_cast<std::size_t>(i)];
  return value;
}

}  // namespace

std::int64_t server_key(std::optional<std::string_view> name) {
  // A 4-byte little-endian presence tag; a present name follows as UTF-8, closed by 0xFF.
  std::string bytes;
  if (name) {
    bytes.append("\x01\x00\x00\x00", 4);
    bytes.append(*name);
    bytes.push_back('\xff');
  } else {
    bytes.append("\x00\x00\x00\x00", 4);
  }
  return std::bit_cast<std::int64_t>(siphash13(bytes));
}

}  // namespace kestrune::vpn
