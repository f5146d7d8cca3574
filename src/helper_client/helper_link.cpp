/*
 * Starts the helper through a launcher and talks to it over a socket pair, one request and one
 * answer at a time. launch waits for a Ready frame before it hands out a link; call then sends a
 * request and waits for its answer up to a deadline. In call, a failed send, read or parse ends
 * the link for good, and later calls are turned away at once.
 */
#include "helper_client/helper_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "log/log.hpp"

namespace kestrune::helper_client {
namespace {

using Clock = std::chrono::steady_clock;

// Ends and reaps the helper's process without holding the caller: the helper stops its core
// once its socket closes, which may take a moment.
void reap_later(pid_t pid) {
  // Detached, with the pid copied in, as the wait may outlast the link; without it the ended
  // helper would stay a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

LaunchError launcher_ended(pid_t pid, const std::string& launcher) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {LaunchError::Kind::HelperFailed, "no exit status"};
  }
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    // pkexec's own codes: 126 the dialog was dismissed, 127 not authorised (or no such program).
    if (code == 126 || code == 127) {
      return {LaunchError::Kind::Refused, launcher + " exited with code " + std::to_string(code)};
    }
    return {LaunchError::Kind::HelperFailed, "exited with code " + std::to_string(code)};
  }
  if (WIFSIGNALED(status)) {
    return {LaunchError::Kind::HelperFailed, std::string("ended by signal ") + strsignal(WTERMSIG(status))};
  }
  return {LaunchError::Kind::HelperFailed, "ended"};
}

}  // namespace

std::chrono::milliseconds call_deadline(helper::Call call) {
  switch (call) {
    case helper::Call::SetConfig:
    case helper::Call::StartBox:
    case helper::Call::StopBox:
      return std::chrono::seconds(30);
    default:
      return std::chrono::seconds(5);
  }
}

std::expected<std::unique_ptr<HelperLink>, LaunchError> HelperLink::launch(const LaunchCommand& command) {
  std::array<int, 2> pair{};
  // Close-on-exec on both ends keeps them out of other programs started here: a stray copy of this
  // process's end would hide its closing from the helper.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
    return std::unexpected(LaunchError{LaunchError::Kind::HelperFailed, std::string("socketpair: ") + strerror(errno)});
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper's end becomes its standard input (dup2 clears close-on-exec); its standard output
  // is nobody's; its log lines go to this process's standard error.
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> args{command.launcher, command.helper};
  args.insert(args.end(), command.arguments.begin(), command.arguments.end());
  // The pointers lead into `args`, so it must not change or go away before the spawn. argv ends up
  // as launcher, helper, arguments, null.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const bool named = command.launcher.find('/') == std::string::npos;
  const int spawned = named ? ::posix_spawnp(&pid, command.launcher.c_str(), &actions, nullptr, argv.data(), environ)
                            : ::posix_spawn(&pid, command.launcher.c_str(), &actions, nullptr, argv.data(), environ);
  // This process's copy of the helper's end has to be closed too, or the read below would never
  // see the end of the stream when the launcher exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    auto kind = spawned == ENOENT ? LaunchError::Kind::LauncherMissing : LaunchError::Kind::HelperFailed;
    return std::unexpected(LaunchError{kind, command.launcher + ": " + strerror(spawned)});
  }

  // From here the link owns the socket and the pid; an early return lets its destructor close and
  // reap.
  std::unique_ptr<HelperLink> link(new HelperLink(pair[0], pid));
  // No deadline: the authorisation waits for the person at the screen, and the launcher's end
  // closes the socket whatever it decides.
  auto first = link->read_frame(std::nullopt);
  // The socket is closed first, as launcher_ended blocks until the process exits. The -1 values
  // keep the destructor from closing or reaping a second time.
  if (!first) {
    ::close(link->fd_);
    link->fd_ = -1;
    link->alive_ = false;
    auto error = launcher_ended(pid, command.launcher);
    link->pid_ = -1;
    return std::unexpected(error);
  }
  auto answer = helper::parse_answer(*first);
  if (!answer || !std::holds_alternative<helper::answer::Ready>(*answer)) {
    std::string why = !answer ? std::string(helper::describe(answer.error()))
                      : std::holds_alternative<helper::answer::Refusal>(*answer)
                          ? std::get<helper::answer::Refusal>(*answer).detail
                          : "unexpected first frame";
    return std::unexpected(LaunchError{LaunchError::Kind::HelperFailed, "the helper refused: " + why});
  }
  link->load_error_ = std::get<helper::answer::Ready>(*answer).load_error;
  return link;
}

HelperLink::~HelperLink() {
  if (fd_ >= 0) ::close(fd_);
  if (pid_ > 0) reap_later(pid_);
}

// The descriptor itself stays open until the destructor, so its number cannot be reused while the
// link still holds it.
void HelperLink::lose() {
  alive_ = false;
  // Ends the helper's session too: it stops its core once it reads the end of the stream.
  ::shutdown(fd_, SHUT_RDWR);
}

std::expected<helper::Frame, std::string> HelperLink::read_frame(std::optional<std::chrono::milliseconds> deadline) {
  const auto until = deadline ? Clock::now() + *deadline : Clock::time_point::max();
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    // An earlier read may have brought this frame in already, so poll only once the reader has no
    // whole frame left.
    auto frame = reader_.next();
    if (!frame) return std::unexpected(std::string(helper::describe(frame.error())));
    if (*frame) return std::move(**frame);
    int wait = -1;
    if (deadline) {
      // Worked out anew each round, so partial data and signals do not extend the deadline: 1200
      // ms into 5000, poll gets 3800.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return std::unexpected("did not answer in time");
      wait = static_cast<int>(left);
    }
    pollfd ready{fd_, POLLIN, 0};
    int polled = ::poll(&ready, 1, wait);
    if (polled < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("poll: ") + strerror(errno));
    }
    if (polled == 0) continue;  // the deadline is checked above
    ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return std::unexpected("has stopped");
    if (got < 0) return std::unexpected(std::string("read: ") + strerror(errno));
    reader_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

std::expected<helper::Answer, std::string> HelperLink::call(const helper::Request& request) {
  // Held until the answer is in, so callers on other threads wait and each gets its own answer.
  std::lock_guard lock(mutex_);
  if (!alive_) return std::unexpected("the tunnel helper has stopped");
  auto bytes = helper::encode(request);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of SIGPIPE, which would end the process by default.
    ssize_t sent = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) {
      lose();
      return std::unexpected("the tunnel helper has stopped");
    }
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  auto frame = read_frame(call_deadline(request.call));
  // After a timeout the link cannot go on: the late answer would be taken as the reply to the next
  // request.
  if (!frame) {
    lose();
    return std::unexpected("the tunnel helper " + frame.error());
  }
  auto answer = helper::parse_answer(*frame);
  if (!answer) {
    lose();
    return std::unexpected("the tunnel helper sent a " + std::string(helper::describe(answer.error())));
  }
  return std::move(*answer);
}

}  // namespace kestrune::helper_client
