/*
 * Draws random bytes from OpenSSL; sizes above INT_MAX are refused before the cast, and only 1
 * means success.
 */
#include <openssl/rand.h>

#include <climits>

#include "shell/secure_random.hpp"

namespace kestrune::shell {

bool fill_random(std::span<unsigned char> out) {
  if (out.size() > static_cast<std::size_t>(INT_MAX)) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace kestrune::shell
