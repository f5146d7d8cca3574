/*
 * Draws random bytes from Windows' preferred generator; a size above ULONG_MAX is refused, since
 * the cast would cut it short.
 */
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "shell/secure_random.hpp"

namespace kestrune::shell {

bool fill_random(std::span<unsigned char> out) {
  if (out.size() > static_cast<std::size_t>(ULONG_MAX)) return false;
  return BCRYPT_SUCCESS(
      BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace kestrune::shell
