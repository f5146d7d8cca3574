/*
 * Runs one client session: the ready answer goes out first, then each complete frame from the
 * socket is parsed, handed to CoreServer and answered before the next one is taken. CoreServer
 * turns requests into calls on the core and remembers in running_ whether a start succeeded. A
 * guard object in serve uses that flag to stop the core on every way out of the session.
 */
#include "tunnel_helper/server.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace kestrune::tunnel_helper {
namespace {

using helper::Answer;
using helper::Call;

// A write may take only part of the bytes, so the rest is sent in a loop. The helper's main
// ignores SIGPIPE, so a vanished client shows here as false rather than ending the process before
// the core is stopped.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A text the frame can carry; a core text above the limit is refused rather than cut.
Answer text_answer(std::optional<std::string> text) {
  // One byte on top of the text counts against the limit, so a text of exactly max_payload_size
  // bytes is already refused.
  if (text && text->size() + 1 > helper::max_payload_size) {
    return helper::answer::Refusal{helper::ProtocolError::TooLarge, "core text above the frame limit"};
  }
  return helper::answer::Text{std::move(text)};
}

}  // namespace

Answer CoreServer::ready() const {
  if (core_) return helper::answer::Ready{std::nullopt};
  return helper::answer::Ready{core_.error()};
}

Answer CoreServer::handle(const helper::Request& request) {
  if (!core_) {
    // The client was told at the start; calls anyway fail like a core that refuses.
    if (request.call == Call::GetMessage) return helper::answer::Text{core_.error()};
    if (request.call == Call::GetStatus || request.call == Call::GetVersion) return helper::answer::Text{};
    return helper::answer::Code{-1};
  }
  auto& core = **core_;
  switch (request.call) {
    case Call::SetConfig:
      return helper::answer::Code{core.set_config(request.document.c_str())};
    case Call::StartBox: {
      auto code = core.start_box();
      // Only a zero code changes running_. A failed stop therefore leaves it set, and the end of
      // the session tries once more.
      if (code == 0) running_ = true;
      return helper::answer::Code{code};
    }
    case Call::StopBox: {
      auto code = core.stop_box();
      if (code == 0) running_ = false;
      return helper::answer::Code{code};
    }
    case Call::GetMessage:
      return text_answer(core.get_message());
    case Call::GetStatus:
      return text_answer(core.get_status());
    case Call::GetVersion:
      return text_answer(core.get_version());
  }
  // Reached when the call holds a value outside the cases above.
  return helper::answer::Refusal{helper::ProtocolError::UnknownCall, {}};
}

void CoreServer::stop_if_running() {
  if (!running_ || !core_) return;
  (void)(*core_)->stop_box();
  running_ = false;
}

SessionEnd serve(int fd, CoreServer& server) {
  struct StopOnExit {
    CoreServer& server;
    ~StopOnExit() { server.stop_if_running(); }
  } stop{server};

  if (!write_all(fd, helper::encode(server.ready()))) return SessionEnd::WriteFailed;
  helper::FrameReader reader;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    for (;;) {
      auto frame = reader.next();
      if (!frame) {
        // The stream cannot be followed past a bad length: say why, then end.
        (void)write_all(fd,
                        helper::encode(helper::answer::Refusal{frame.error(), std::string(describe(frame.error()))}));
        return SessionEnd::StreamBroken;
      }
      // An empty result means the buffered bytes hold no complete frame yet, so more must be read.
      if (!*frame) break;
      // A frame that cannot be parsed is answered with a refusal and the session goes on, since
      // the next frame's start is still known.
      auto request = helper::parse_request(**frame);
      Answer answer = request
                          ? server.handle(*request)
                          : Answer(helper::answer::Refusal{request.error(), std::string(describe(request.error()))});
      if (!write_all(fd, helper::encode(answer))) return SessionEnd::WriteFailed;
    }
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return SessionEnd::ClientGone;
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

}  // namespace kestrune::tunnel_helper
