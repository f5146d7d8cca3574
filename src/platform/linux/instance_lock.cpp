/*
 * Lets one process per runtime folder hold the guard and lets later starts wake it. take locks a
 * file with flock, then replaces the Unix socket beside it and listens there; when acquire does
 * not get the lock, it connects to that socket instead. The owner watches activation_fd and calls
 * accept_activation to take a knock. The socket path is bound or unlinked only while the lock is
 * held.
 */
#include "platform/linux/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "log/log.hpp"

namespace kestrune::platform::linux_desktop {
namespace {

std::string error_text(int error) { return std::system_category().message(error); }

// A folder that only this user can enter, created if missing.
bool private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat does not follow links, so a symbolic link at this name fails the directory test. Mode
  // 0750 fails too, as 0750 & 0077 leaves 0050.
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  // The path needs room for its final NUL: with Linux's 108-byte sun_path, 107 bytes fit and 108
  // do not.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

std::optional<std::filesystem::path> runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base;
  if (runtime != nullptr && *runtime == '/') {
    base = runtime;
  } else {
    base = std::filesystem::temp_directory_path() / ("kestrune-" + std::to_string(::geteuid()));
    if (!private_folder(base)) return std::nullopt;
  }
  auto folder = base / "kestrune";
  if (!private_folder(folder)) return std::nullopt;
  return folder;
}

InstanceLock::InstanceLock(std::filesystem::path folder, std::chrono::milliseconds patience)
    : folder_(std::move(folder)), patience_(patience) {}

InstanceLock::~InstanceLock() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(control_socket_path(folder_).c_str());
  }
  // Closed last: unlinking after the lock is free could remove the socket of the next owner.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

int InstanceLock::take() {
  auto lock_path = folder_ / "instance.lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  int error = fd >= 0 ? 0 : errno;
  const auto deadline = std::chrono::steady_clock::now() + patience_;
  while (fd >= 0) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      error = 0;
      break;
    }
    error = errno;
    // Only a lock held elsewhere is worth waiting for. With zero patience the first refusal ends
    // the loop; otherwise it retries about every 20 ms until the deadline.
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd < 0 || error != 0) {
    if (fd >= 0) ::close(fd);
    return error;
  }
  // The descriptor stays open because closing it drops the lock; the kernel also closes it when
  // the process dies.
  lock_fd_ = fd;
  // Only the lock holder may replace the socket, so a stale one from a crash is safe to remove.
  auto socket_path = control_socket_path(folder_);
  ::unlink(socket_path.c_str());
  auto address = socket_address(socket_path);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // chmod comes before listen, so no connection gets in until the mode is 0600. If a step fails,
  // the lock is still held and listen_fd_ stays -1.
  if (listener >= 0 && address &&
      ::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
      ::chmod(socket_path.c_str(), 0600) == 0 && ::listen(listener, 8) == 0) {
    listen_fd_ = listener;
  } else if (listener >= 0) {
    ::close(listener);
  }
  return 0;
}

bool InstanceLock::acquire() {
  int error = take();
  if (error == 0) {
    spdlog::info("Single instance mutex acquired");
    return true;
  }
  if (error == EWOULDBLOCK) {
    spdlog::info("Another instance is already running, activating existing window...");
  } else {
    spdlog::error("Failed to create mutex: {}", error_text(error));
  }
  activate_existing();
  return false;
}

bool InstanceLock::try_acquire() { return take() == 0; }

bool InstanceLock::activate_existing() {
  auto address = socket_address(control_socket_path(folder_));
  if (!address) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE, which by default
  // ends the process.
  bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
              ::send(fd, "activate\n", 9, MSG_NOSIGNAL) == 9;
  ::close(fd);
  if (sent) spdlog::info("Found existing window: '{}'", "Kestrune");
  return sent;
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

std::filesystem::path control_socket_path(const std::filesystem::path& folder) { return folder / "activate.sock"; }

bool InstanceLock::accept_activation() {
  if (listen_fd_ < 0) return false;
  // The listener is non-blocking, so with no knock pending this fails at once. The connection
  // itself is the request; its bytes are not read.
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // The folder is private already; the peer check keeps a misplaced socket from obeying others.
  bool ours = peer_is_this_user(fd);
  ::close(fd);
  return ours;
}

}  // namespace kestrune::platform::linux_desktop
