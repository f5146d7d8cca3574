#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper_protocol/frames.hpp"

namespace kestrune::helper_client {

// How the helper is started: `launcher` (pkexec) runs `helper` with `arguments` as root.
struct LaunchCommand {
  std::string launcher;
  std::string helper;
  std::vector<std::string> arguments;
};

struct LaunchError {
  enum class Kind {
    LauncherMissing,  // no pkexec to ask with
    Refused,          // the authorisation was dismissed or refused
    HelperFailed,     // authorised, but the helper ended before it was ready
  };
  Kind kind;
  std::string detail;
};

// One running helper and the socket to it. The helper's end of a socket pair is its standard
// input, so nothing else can reach it; the helper checks that the other end is this user.
// Calls are serialised and each has a deadline, so a helper that dies or hangs fails the call
// instead of holding the caller.
class HelperLink {
 public:
  // Starts the helper and waits for its first frame (the authorisation may take a while).
  static std::expected<std::unique_ptr<HelperLink>, LaunchError> launch(const LaunchCommand& command);
  ~HelperLink();
  HelperLink(const HelperLink&) = delete;
  HelperLink& operator=(const HelperLink&) = delete;

  std::expected<helper::Answer, std::string> call(const helper::Request& request);
  bool alive() const { return alive_.load(); }
  // The helper's core load error, if its core did not load.
  const std::optional<std::string>& load_error() const { return load_error_; }
  pid_t pid() const { return pid_; }

 private:
  HelperLink(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  std::expected<helper::Frame, std::string> read_frame(std::optional<std::chrono::milliseconds> deadline);
  void lose();

  int fd_;
  pid_t pid_;
  std::atomic<bool> alive_{true};
  std::optional<std::string> load_error_;
  std::mutex mutex_;
  helper::FrameReader reader_;
};

// The deadline of one call: the core's start and stop may take a while, the rest is quick.
std::chrono::milliseconds call_deadline(helper::Call call);

}  // namespace kestrune::helper_client
