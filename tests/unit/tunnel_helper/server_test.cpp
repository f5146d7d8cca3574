/*
 * Runs the helper's serve loop on a second thread over a socket pair, with a fake core behind it,
 * while the test plays the client. A call encodes one request, writes it and blocks until the
 * frame reader yields a whole answer. The Ready greeting has to be read before the first call,
 * because a call takes whatever frame comes next. When serve returns, its result reaches the test
 * through a future.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <string>

#include "helper_protocol/frames.hpp"
#include "tunnel_helper/server.hpp"
#include "vpn/testing/fake_core_library.hpp"

namespace {

using namespace kestrune;
using helper::Answer;
using helper::Call;
using helper::ProtocolError;

// A helper session on one end of a socket pair; the test is the client on the other.
class Session {
 public:
  explicit Session(std::expected<vpn::CoreLibrary*, std::string> core) : server_(std::move(core)) {
    // The pair must exist before the thread starts, since the thread reads fds_[1] at once. A
    // fatal assertion cannot be used in a constructor, hence EXPECT.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data()), 0);
    end_ = std::async(std::launch::async, [this] { return tunnel_helper::serve(fds_[1], server_); });
  }
  // Closing the client's end first lets serve see the end of input and return. The thread uses
  // fds_[1] and server_, so both must outlive it; the future is no longer valid if end() has
  // already taken the result.
  ~Session() {
    close_client();
    if (end_.valid()) end_.wait();
    ::close(fds_[1]);
  }

  void send(const std::string& bytes) {
    // A short write fails the test as well, because the server would then wait for the rest of the
    // frame.
    ASSERT_EQ(::write(fds_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  Answer call(const helper::Request& request) {
    send(helper::encode(request));
    return next();
  }
  // Asks the reader before the socket, since one read may bring several frames or only part of
  // one. Failures on this side come back as a Refusal, so the caller's comparison fails and prints
  // instead of the test hanging or throwing.
  Answer next() {
    std::array<char, 4096> buffer{};
    for (;;) {
      // There are three outcomes: an error for a broken stream, an empty optional when more bytes
      // are needed, or a complete frame.
      auto frame = reader_.next();
      if (!frame) return helper::answer::Refusal{frame.error(), "client side"};
      if (*frame) {
        auto answer = helper::parse_answer(**frame);
        return answer ? *answer : helper::answer::Refusal{answer.error(), "client side"};
      }
      ssize_t got = ::read(fds_[0], buffer.data(), buffer.size());
      if (got <= 0) return helper::answer::Refusal{ProtocolError::Malformed, "closed"};
      reader_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
  }
  void close_client() {
    // The -1 makes a second call harmless, which matters because the destructor closes again after
    // a test has done so.
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  // Blocks until serve returns, so the client must be closed first unless the server ends the
  // session itself. get() empties the future, so call this once per session.
  tunnel_helper::SessionEnd end() { return end_.get(); }

 private:
  tunnel_helper::CoreServer server_;
  std::array<int, 2> fds_{-1, -1};
  std::future<tunnel_helper::SessionEnd> end_;
  helper::FrameReader reader_;
};

ProtocolError refusal(const Answer& answer) {
  EXPECT_TRUE(std::holds_alternative<helper::answer::Refusal>(answer)) << answer.index();
  // EXPECT does not leave the function, so a different answer type still has to be handled here;
  // the Malformed fallback cannot hide it, as the test has failed by then.
  auto* r = std::get_if<helper::answer::Refusal>(&answer);
  return r ? r->error : ProtocolError::Malformed;
}

std::string raw(std::uint8_t version, std::uint8_t kind, const std::string& payload) {
  // The version byte sits at offset 4, right after the four length bytes. One byte replaces one
  // byte, so the length in the frame stays correct.
  return helper::encode_frame(kind, payload).replace(4, 1, 1, static_cast<char>(version));
}

TEST(HelperServer, ServesTheSixCallsAndStopsARunningCoreWhenTheClientGoes) {
  vpn::testing::FakeCoreLibrary core;
  core.set_status(R"({"uploadTotal":5})");
  // A missing version has to cross the wire as absent, not as an empty text.
  core.set_version(std::nullopt);
  Session session(&core);
  EXPECT_EQ(session.next(), Answer(helper::answer::Ready{}));
  EXPECT_EQ(session.call({Call::SetConfig, "{\"doc\":1}"}), Answer(helper::answer::Code{0}));
  // The core's own code goes through unchanged, and its message is fetched by a separate call.
  core.start_result = 3;
  core.set_message("start service: permission denied");
  EXPECT_EQ(session.call({Call::StartBox, ""}), Answer(helper::answer::Code{3}));
  EXPECT_EQ(session.call({Call::GetMessage, ""}), Answer(helper::answer::Text{"start service: permission denied"}));
  core.start_result = 0;
  EXPECT_EQ(session.call({Call::StartBox, ""}), Answer(helper::answer::Code{0}));
  EXPECT_EQ(session.call({Call::GetStatus, ""}), Answer(helper::answer::Text{R"({"uploadTotal":5})"}));
  EXPECT_EQ(session.call({Call::GetVersion, ""}), Answer(helper::answer::Text{std::nullopt}));
  EXPECT_EQ(core.documents(), std::vector<std::string>{"{\"doc\":1}"});

  session.close_client();
  // Waiting for the end here means the serve thread has finished before the fake's calls are read.
  // The second StartBox succeeded, so a core was still running to be stopped.
  EXPECT_EQ(session.end(), tunnel_helper::SessionEnd::ClientGone);
  auto calls = core.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "StopBox");
}

TEST(HelperServer, RefusesWhatItCannotServeAndGoesOnServing) {
  vpn::testing::FakeCoreLibrary core;
  Session session(&core);
  session.next();
  struct Case {
    const char* what;
    std::string bytes;
    ProtocolError error;
  };
  // Each frame is complete and states its true length, so the server can step over exactly that
  // frame. The NUL case needs the explicit size 3, or the string would end after "a".
  const Case cases[] = {
      {"unknown call", raw(1, 0x40, ""), ProtocolError::UnknownCall},
      {"an answer kind", raw(1, 0x82, "abcd"), ProtocolError::UnknownCall},
      {"another version", raw(7, 2, ""), ProtocolError::UnsupportedVersion},
      {"a stop with a payload", raw(1, 3, "now"), ProtocolError::Malformed},
      {"a document with a NUL", raw(1, 1, std::string("a\0b", 3)), ProtocolError::Malformed},
  };
  for (const auto& c : cases) {
    session.send(c.bytes);
    EXPECT_EQ(refusal(session.next()), c.error) << c.what;
    // The stream is still in step: an ordinary call right after is served.
    EXPECT_EQ(session.call({Call::GetStatus, ""}), Answer(helper::answer::Text{""})) << c.what;
  }
}

TEST(HelperServer, AnOversizedFrameIsRefusedAndEndsTheSessionWithTheCoreStopped) {
  vpn::testing::FakeCoreLibrary core;
  Session session(&core);
  session.next();
  EXPECT_EQ(session.call({Call::StartBox, ""}), Answer(helper::answer::Code{0}));
  // The length counts the version and kind bytes as well as the payload, so this is one byte over
  // the limit.
  const std::uint32_t length = 2 + helper::max_payload_size + 1;
  std::string header;
  for (int shift : {24, 16, 8, 0}) header.push_back(static_cast<char>((length >> shift) & 0xFF));
  // Only the header and two bytes are sent: the refusal has to come from the length alone, without
  // waiting for the payload. The client stays open, so the session's end is the server's decision.
  session.send(header + "\1\1");
  EXPECT_EQ(refusal(session.next()), ProtocolError::TooLarge);
  EXPECT_EQ(session.end(), tunnel_helper::SessionEnd::StreamBroken);
  EXPECT_EQ(core.calls().back(), "StopBox");
}

TEST(HelperServer, ACoreThatDidNotLoadIsReportedFirstAndFailsEveryCall) {
  Session session(std::unexpected(std::string("Failed to load /opt/libbox.so: no such file")));
  EXPECT_EQ(session.next(), Answer(helper::answer::Ready{"Failed to load /opt/libbox.so: no such file"}));
  // The session stays open after the failed load; start and config calls answer -1, and GetMessage
  // repeats the load error.
  EXPECT_EQ(session.call({Call::SetConfig, "{}"}), Answer(helper::answer::Code{-1}));
  EXPECT_EQ(session.call({Call::StartBox, ""}), Answer(helper::answer::Code{-1}));
  EXPECT_EQ(session.call({Call::GetMessage, ""}),
            Answer(helper::answer::Text{"Failed to load /opt/libbox.so: no such file"}));
  EXPECT_EQ(session.call({Call::GetStatus, ""}), Answer(helper::answer::Text{}));
}

}  // namespace
