#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/updater_platform.hpp"

#include "platform/linux/unique_fd.hpp"

extern char** environ;

namespace kestrune::platform {
namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

std::expected<std::filesystem::path, std::string> read_proc_self_exe() {
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) return std::unexpected(errno_text(errno));
  std::string text(buffer.data(), static_cast<std::size_t>(n));
  // A replaced file shows as "<path> (deleted)"; the path itself holds the new version.
  constexpr std::string_view deleted = " (deleted)";
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return std::filesystem::path(text);
}

// Copies `from` into the already open `out`, then flushes it to disk.
std::expected<void, std::string> copy_into(const std::filesystem::path& from, int out) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(errno_text(errno));
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_text(errno));
      }
      done += w;
    }
  }
  if (::fsync(out) != 0) return std::unexpected(errno_text(errno));
  return {};
}

class LinuxSelfExecutable final : public SelfExecutable {
 public:
  explicit LinuxSelfExecutable(std::expected<std::filesystem::path, std::string> path) : path_(std::move(path)) {}

  std::expected<std::filesystem::path, std::string> path() const override { return path_; }

  std::expected<void, std::string> replace_with(const std::filesystem::path& new_file) override {
    if (!path_) return std::unexpected(path_.error());
    const auto& target = *path_;
    struct stat old_stat {};
    mode_t mode = 0755;
    if (::stat(target.c_str(), &old_stat) == 0) mode = old_stat.st_mode & 07777;

    // A temporary name in the same directory, so the final rename stays on one file system.
    std::random_device rd;
    std::filesystem::path staged;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      staged = target;
      staged += ".new-" + std::to_string(rd() % 1000000);
      fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
      if (fd < 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
    }
    if (fd < 0) return std::unexpected(errno_text(EEXIST));
    UniqueFd out(fd);
    auto copied = copy_into(new_file, out.get());
    if (copied && ::fchmod(out.get(), mode) != 0) copied = std::unexpected(errno_text(errno));
    if (copied && ::close(out.release()) != 0) copied = std::unexpected(errno_text(errno));
    // The running process keeps its mapping of the old inode; the kernel frees it when it ends.
    if (copied && ::rename(staged.c_str(), target.c_str()) != 0) copied = std::unexpected(errno_text(errno));
    if (!copied) ::unlink(staged.c_str());
    return copied;
  }

 private:
  std::expected<std::filesystem::path, std::string> path_;
};

class LinuxProcessStarter final : public ProcessStarter {
 public:
  std::expected<void, std::string> start_detached(const std::filesystem::path& executable,
                                                  const std::vector<std::string>& arguments) override {
    posix_spawnattr_t attr;
    if (int err = posix_spawnattr_init(&attr); err != 0) return std::unexpected(errno_text(err));
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string program = executable.string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Only the standard streams go to the new program: it must not keep this one's sockets and
    // files open (the browser host's listening socket, a connection waiting for its answer).
    posix_spawn_file_actions_t actions;
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) {
      posix_spawnattr_destroy(&attr);
      return std::unexpected(errno_text(err));
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return std::unexpected(errno_text(err));
    return {};
  }

  void exit_now(int code) override { std::_Exit(code); }
};

}  // namespace

std::unique_ptr<SelfExecutable> make_self_executable() {
  return std::make_unique<LinuxSelfExecutable>(read_proc_self_exe());
}

std::unique_ptr<SelfExecutable> make_self_executable(std::filesystem::path executable) {
  return std::make_unique<LinuxSelfExecutable>(std::move(executable));
}

std::unique_ptr<ProcessStarter> make_process_starter() { return std::make_unique<LinuxProcessStarter>(); }

bool folder_is_writable(const std::filesystem::path& folder) {
  // Asked with the real user's rights: the same answer the updater's renames would get.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace kestrune::platform
