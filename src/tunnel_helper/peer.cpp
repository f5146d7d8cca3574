/*
 * Decides which user the helper serves and who is at the other end of its socket. One function
 * picks the launching uid from the real uid and pkexec's variable, the other asks the kernel for
 * the peer's uid. The helper's main compares the two and ends the session when they differ.
 */
#include "tunnel_helper/peer.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace kestrune::tunnel_helper {

std::optional<uid_t> launching_uid(uid_t real_uid, const char* pkexec_uid) {
  if (real_uid != 0 || pkexec_uid == nullptr) return real_uid;
  std::string_view text(pkexec_uid);
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "1000" passes, "1000x" stops early and "-1" does not parse. The
  // largest uid_t is refused because it equals (uid_t)-1, which system calls take as "no user".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      value >= std::numeric_limits<uid_t>::max()) {
    return std::nullopt;
  }
  return static_cast<uid_t>(value);
}

std::expected<uid_t, std::string> peer_uid(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t size = sizeof(domain);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) {
    return std::unexpected(std::string("not a socket: ") + std::strerror(errno));
  }
  // getsockopt overwrites size with the length it returned, so it is set again before each call.
  size = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || domain != AF_UNIX || type != SOCK_STREAM) {
    return std::unexpected("not a Unix stream socket");
  }
  ucred credentials{};
  size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(std::string("no peer credentials: ") + std::strerror(errno));
  }
  return credentials.uid;
}

}  // namespace kestrune::tunnel_helper
