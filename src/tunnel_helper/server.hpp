#pragma once

#include <expected>
#include <string>

#include "helper_protocol/frames.hpp"
#include "vpn/core_library.hpp"

namespace kestrune::tunnel_helper {

// The core's calls for one client. Knows whether the core runs, so it can be stopped when the
// client goes away.
class CoreServer {
 public:
  // `core` is the loaded core, or the text of its load error.
  explicit CoreServer(std::expected<vpn::CoreLibrary*, std::string> core) : core_(std::move(core)) {}

  helper::Answer ready() const;
  helper::Answer handle(const helper::Request& request);
  // Stops the core if a start of this session left it running.
  void stop_if_running();

 private:
  std::expected<vpn::CoreLibrary*, std::string> core_;
  bool running_ = false;
};

// Why a session ended.
enum class SessionEnd { ClientGone, StreamBroken, WriteFailed };

// Serves `server` over the connected socket `fd` until the client closes it or the stream can no
// longer be followed; then stops the core. Sends the ready frame first.
SessionEnd serve(int fd, CoreServer& server);

}  // namespace kestrune::tunnel_helper
