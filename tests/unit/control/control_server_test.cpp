/*
 * Runs a real ControlServer on a Unix socket in a temporary folder and talks to it through
 * blocking client sockets. The fixture takes the instance lock, gives its listening descriptor to
 * the server and runs the io_context on a second thread, where the handler produces the replies.
 * Once that thread runs, the tests reach the server and the pending connect through asio::post.
 * They send raw request lines and check the replies, their order and when the connection closes.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "control/control_server.hpp"
#include "platform/linux/instance_lock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrune::control;

// Marks a default Status with a name, so a test can recognise the reply as the handler's own.
Reply status_of(std::string user) {
  Status status;
  status.user = std::move(user);
  return status;
}
using kestrune::platform::linux_desktop::control_socket_path;
using kestrune::platform::linux_desktop::InstanceLock;
using kestrune::platform::linux_desktop::peer_is_this_user;

// A connected client socket with a read time-out, so a test never hangs on a server fault.
int connect_to(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the last byte is never written, so sun_path stays NUL-terminated
  // for a path of any length.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval patience{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
  // A failed connect closes the descriptor here; otherwise it belongs to the caller, who must
  // close it.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test program. A failed ASSERT_EQ leaves only this helper, so the calling test goes on.
void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), text.size());
}

// The next line, or nothing once the server has closed (or said nothing for 20 s).
std::optional<std::string> read_line(int fd) {
  std::string line;
  char c = 0;
  // Reads one byte at a time so that nothing after the newline is taken: a second reply may
  // already be waiting for the next call. An unfinished line at the end is dropped.
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// The server on its own app thread, with a handler that answers status and holds a
// connect until released, the way a real connect waits for its outcome.
class ControlServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lock_.acquire());
    // A patience of 300 ms is far below the clients' 20 s read time-out, so a test can see a
    // silent peer being dropped. Four sessions leave room for the three connections that one test
    // holds open together.
    server_.emplace(io_.get_executor(),
                    ControlHandler{
                        .handle = [this](Request request) { return handle(std::move(request)); },
                        .quit = [this] { ++quits_; },
                    },
                    ControlServerOptions{
                        .listen_fd = lock_.activation_fd(),
                        .trusted_peer = peer_is_this_user,
                        .request_patience = std::chrono::milliseconds(300),
                        .max_sessions = 4,
                    });
    // Started before the thread exists, so this call cannot race with anything that runs on io_.
    ASSERT_TRUE(server_->start());
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // The server is destroyed on the thread that runs its work, not under its feet from this one.
    // Releasing the guard and stopping io_ then lets run() return, without which join() would wait
    // forever.
    asio::post(io_, [this] {
      server_.reset();
      guard_.reset();
      io_.stop();
    });
    thread_.join();
  }

  // A connect waits up to 30 s on a timer that lives in this coroutine's frame, so release_ is
  // valid only during the wait and is cleared right after it. Cancelling the timer ends the wait
  // early; as_tuple hands the error back as a value instead of throwing, so both ways lead to the
  // same Failure.
  asio::awaitable<Reply> handle(Request request) {
    if (request.verb == Verb::Connect) {
      asio::steady_timer until(io_, std::chrono::seconds(30));
      release_ = &until;
      co_await until.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      release_ = nullptr;
      co_return Failure{FailureCode::ConnectFailed, "超时", {}, std::nullopt};
    }
    if (request.verb == Verb::Quit) co_return Ended{};
    if (request.verb == Verb::Show) co_return Shown{"http://127.0.0.1:1/"};
    co_return status_of("status");
  }

  std::filesystem::path socket() const { return control_socket_path(folder_.path()); }

  // The order of these members matters: lock_ is built from folder_, and guard_ and server_ need
  // io_, which must also outlive them.
  kestrune::testing::TempDir folder_;
  InstanceLock lock_{folder_.path()};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::optional<ControlServer> server_;
  std::thread thread_;
  // Atomic because the io thread counts while the test thread reads; release_ needs no such care,
  // as only the io thread touches it.
  std::atomic<int> quits_ = 0;
  asio::steady_timer* release_ = nullptr;
};

TEST_F(ControlServerFixture, ARequestGetsItsReplyAndQuitEndsOnlyAfterItsReply) {
  int fd = connect_to(socket());
  ASSERT_GE(fd, 0);
  // Both requests go out in one send, so the server must split them itself and answer in the order
  // they came.
  send_text(fd, R"({"v":1,"cmd":"status"})"
                "\n"
                R"({"v":1,"cmd":"show"})"
                "\n");
  EXPECT_EQ(decode_reply(read_line(fd).value_or(""), Verb::Status), status_of("status"));
  EXPECT_EQ(decode_reply(read_line(fd).value_or(""), Verb::Show), Reply(Shown{"http://127.0.0.1:1/"}));
  // The second start's knock is a show.
  send_text(fd, "activate\n");
  auto knocked = read_line(fd).value_or("");
  EXPECT_EQ(decode_reply(knocked, Verb::Show), Reply(Shown{"http://127.0.0.1:1/"})) << knocked;
  EXPECT_EQ(quits_, 0);
  send_text(fd, R"({"v":1,"cmd":"quit"})"
                "\n");
  EXPECT_EQ(decode_reply(read_line(fd).value_or(""), Verb::Quit), Reply(Ended{}));
  EXPECT_FALSE(read_line(fd));  // closed once the reply is out
  EXPECT_EQ(quits_, 1);
  ::close(fd);
}

TEST_F(ControlServerFixture, GarbageIsAnsweredWithAnErrorAndTheConnectionStaysUsable) {
  int fd = connect_to(socket());
  ASSERT_GE(fd, 0);
  // The last line starts with a NUL, so its length is given; without it the string would be empty.
  for (std::string line : {std::string("hello"), std::string("{}"), std::string(R"({"v":1,"cmd":"format_disk"})"),
                           std::string("\0\xff\xfe", 3)}) {
    send_text(fd, line + "\n");
    auto reply = decode_reply(read_line(fd).value_or(""), Verb::Status);
    ASSERT_TRUE(reply) << line;
    ASSERT_TRUE(std::holds_alternative<Failure>(*reply)) << line;
    EXPECT_EQ(std::get<Failure>(*reply).code, FailureCode::BadRequest) << line;
  }
  send_text(fd, R"({"v":1,"cmd":"status"})"
                "\n");
  EXPECT_EQ(decode_reply(read_line(fd).value_or(""), Verb::Status), status_of("status"));
  ::close(fd);
}

TEST_F(ControlServerFixture, AnOverlongLineEndsTheConnectionWithAnError) {
  int fd = connect_to(socket());
  ASSERT_GE(fd, 0);
  // One byte over the limit and no newline, so the server has to give up without waiting for the
  // line to end.
  std::string flood(max_line_bytes + 1, 'x');
  // The server may close before it has read everything; what matters is its answer.
  (void)::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
  auto reply = decode_reply(read_line(fd).value_or(""), Verb::Status);
  ASSERT_TRUE(reply && std::holds_alternative<Failure>(*reply));
  EXPECT_FALSE(read_line(fd));
  ::close(fd);
}

TEST_F(ControlServerFixture, SilentAndWaitingPeersBlockNobody) {
  // One peer says nothing, another waits for a connect that takes long.
  int silent = connect_to(socket());
  int waiting = connect_to(socket());
  ASSERT_GE(silent, 0);
  ASSERT_GE(waiting, 0);
  send_text(waiting, R"({"v":1,"cmd":"connect","server":"Tokyo 1"})"
                     "\n");

  int fd = connect_to(socket());
  ASSERT_GE(fd, 0);
  send_text(fd, R"({"v":1,"cmd":"status"})"
                "\n");
  EXPECT_EQ(decode_reply(read_line(fd).value_or(""), Verb::Status), status_of("status"));
  ::close(fd);

  // The silent peer is dropped without a word.
  EXPECT_FALSE(read_line(silent));
  ::close(silent);
  // The timer belongs to the io thread, so the cancel is posted there. It comes after the silent
  // peer was dropped, which gives the connect time to reach its wait; a cancel that came too early
  // would leave the reader below to its time-out.
  asio::post(io_, [this] {
    if (release_) release_->cancel();
  });
  auto reply = decode_reply(read_line(waiting).value_or(""), Verb::Connect);
  EXPECT_EQ(reply, Reply(Failure{FailureCode::ConnectFailed, "超时", {}, std::nullopt}));
  ::close(waiting);
}

TEST_F(ControlServerFixture, AnotherUsersConnectionIsRefused) {
  if (::geteuid() != 0) GTEST_FAIL() << "runs as root (as ./run test does); needs root to act as another user";
  // Open the folder and the socket to everyone, so only the peer check stands in the way.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket().c_str(), 0777), 0);
  // Only the calling thread exists in the child, so the child must leave through _exit: returning
  // would run TearDown, which joins a thread that is not there.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is changed first, because after setuid the process no longer has the right to do it.
  if (child == 0) {
    // nobody: connects, asks, and must hear nothing back.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = connect_to(socket());
    if (fd < 0) ::_exit(3);
    std::string line = R"({"v":1,"cmd":"quit"})"
                       "\n";
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    ::_exit(read_line(fd) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not switch user, 3: could not connect";
  // Silence alone would not prove a refusal, since the quit could have been carried out without an
  // answer.
  EXPECT_EQ(quits_, 0);
  // This user is still served.
  int fd = connect_to(socket());
  ASSERT_GE(fd, 0);
  send_text(fd, R"({"v":1,"cmd":"status"})"
                "\n");
  EXPECT_TRUE(read_line(fd));
  ::close(fd);
}

}  // namespace
