/*
 * Talks to a running client over a Unix stream socket, with one request line out and one reply
 * line back per connection. `exchange` connects through `open_socket`, sends the whole encoded
 * request, then takes turns between asking the line buffer for a complete line and waiting for
 * more bytes. `wait_until_gone` uses the same connection attempt as a probe, so `NoClient` is a
 * failure for the first and the awaited result for the second.
 */
#include "cli/control_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "control/protocol/line_buffer.hpp"
#include "platform/linux/instance_lock.hpp"

namespace kestrune::cli {
namespace {

// Closes the descriptor on whichever return path `exchange` takes. Copies are forbidden because
// two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string system_text(int error) { return std::system_category().message(error); }

// The result stays within 0..60000, as a negative timeout would make poll wait forever. With 90 s
// left it gives 60000, and the caller's loop comes round for the rest.
int remaining_ms(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

// A connected socket, or the reason there is none.
std::expected<int, ClientFailure> open_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  // The terminating NUL must fit too, hence `>=`: of the 108 bytes Linux gives `sun_path`, a path
  // may use 107.
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected(ClientFailure{ClientError::NoClient, {}});
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(ClientFailure{ClientError::Lost, system_text(errno)});
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved before `close`, which may overwrite errno.
    int error = errno;
    ::close(fd);
    // A leftover socket file of an ended client refuses; a missing one is not there.
    if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR)
      return std::unexpected(ClientFailure{ClientError::NoClient, {}});
    return std::unexpected(ClientFailure{ClientError::Lost, system_text(error)});
  }
  return fd;
}

}  // namespace

std::optional<std::filesystem::path> control_socket() {
  auto folder = platform::linux_desktop::runtime_folder();
  if (!folder) return std::nullopt;
  return platform::linux_desktop::control_socket_path(*folder);
}

std::expected<control::Reply, ClientFailure> exchange(const std::filesystem::path& socket,
                                                      const control::Request& request, Deadline deadline) {
  auto opened = open_socket(socket);
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  auto line = control::encode_request(request);
  std::size_t sent = 0;
  while (sent < line.size()) {
    // A stream may accept only part of the line, so the loop goes on from `sent`. MSG_NOSIGNAL
    // makes a closed peer an EPIPE error instead of a signal that would end the process.
    auto n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ClientFailure{ClientError::Lost, system_text(errno)});
    sent += static_cast<std::size_t>(n);
  }
  control::LineBuffer lines(control::max_line_bytes);
  char chunk[4096];
  for (;;) {
    if (auto reply_line = lines.next_line()) {
      auto reply = control::decode_reply(*reply_line, request.verb);
      if (!reply) return std::unexpected(ClientFailure{ClientError::Unreadable, {}});
      return *reply;
    }
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(ClientFailure{ClientError::Lost, system_text(errno)});
    if (ready == 0) {
      // Zero may only mean that the 60 s cap of `remaining_ms` ran out, so the clock decides.
      if (std::chrono::steady_clock::now() >= deadline)
        return std::unexpected(ClientFailure{ClientError::TimedOut, {}});
      continue;
    }
    auto n = ::recv(fd.get(), chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ClientFailure{ClientError::Lost, system_text(errno)});
    // The peer closed before a full line came. An orderly close sets no errno, so ECONNRESET
    // supplies the text.
    if (n == 0) return std::unexpected(ClientFailure{ClientError::Lost, system_text(ECONNRESET)});
    if (!lines.append(std::string_view(chunk, static_cast<std::size_t>(n))))
      return std::unexpected(ClientFailure{ClientError::Unreadable, {}});
  }
}

bool wait_until_gone(const std::filesystem::path& socket, Deadline deadline) {
  for (;;) {
    auto opened = open_socket(socket);
    // Other failures do not prove that the client has ended, so they are tried again until the
    // deadline.
    if (!opened && opened.error().error == ClientError::NoClient) return true;
    if (opened) ::close(*opened);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kestrune::cli
