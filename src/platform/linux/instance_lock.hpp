#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/single_instance.hpp"

namespace kestrune::platform::linux_desktop {

// The per-user guard: an exclusive lock on a file in the runtime folder, held while the
// process lives, and a Unix socket beside it on which later starts ask for the window.
class InstanceLock final : public SingleInstance {
 public:
  // `patience`: how long a held guard is given to come free before this start gives way; a
  // process started by the one it replaces would otherwise meet it still exiting.
  explicit InstanceLock(std::filesystem::path folder, std::chrono::milliseconds patience = {});
  ~InstanceLock() override;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool acquire() override;
  // Takes the guard when it is free, without knocking on an owner or announcing either
  // outcome: for a browser-mode client, which may run beside another.
  bool try_acquire();

  // The listening socket once the guard is owned, else -1. Readable when a later start knocks.
  int activation_fd() const { return listen_fd_; }
  // Takes one pending knock; true when it came from a process of this user.
  bool accept_activation();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  bool activate_existing();
  // 0 once the lock is held and the socket listens, else the lock's error.
  int take();

  std::filesystem::path folder_;
  std::chrono::milliseconds patience_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

// True when the peer of a connected Unix socket runs as this process's user.
bool peer_is_this_user(int fd);

// The control socket inside the runtime folder.
std::filesystem::path control_socket_path(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR/kestrune, else a private folder under the temporary folder.
// Absent when no folder is safe to use (not ours or open to others).
std::optional<std::filesystem::path> runtime_folder();

}  // namespace kestrune::platform::linux_desktop
