/*
 * Runs the real tunnel helper as a separate process and checks its life from launch to exit.
 * HelperLink::launch starts it, HelperCore forwards core calls over that link, and CoreRouter
 * decides which documents need it at all. Later tests start the helper by hand through run_helper,
 * to control its standard input, environment and folder and to see its exit code and error text.
 * The helper lives as long as its client, so the order in which ends are closed matters
 * throughout.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "free_port.hpp"
#include "helper_client/core_router.hpp"
#include "helper_client/helper_core.hpp"
#include "helper_client/tunnel_helper.hpp"
#include "helper_protocol/frames.hpp"
#include "support/temp_dir.hpp"
#include "vpn/core_config.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using asio::ip::tcp;

// The helper run by `env` instead of pkexec: it serves the user who runs this test.
helper_client::LaunchCommand direct_launch() { return {"env", KESTRUNE_TUNNEL_HELPER, {}}; }

std::string mixed_document(std::uint16_t port) {
  return vpn::build_core_config(
      {"127.0.0.2", 40600, "a2V5", "cHNr", false, storage::ProxyMode{false, true, port}, "/tmp/cache.db"});
}

bool accepts(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  asio::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Waits for a condition the helper brings about in its own time (its exit); the bound only
// keeps a broken run from hanging.
template <typename F>
bool eventually(F condition) {
  // At most 1000 * 10 ms, about 10 s, with one last try after the final sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(TunnelHelperProcess, RunsTheCoreForItsUserAndStopsItWhenTheClientGoes) {
  auto link = helper_client::HelperLink::launch(direct_launch());
  ASSERT_TRUE(link) << helper_client::describe(link.error());
  // The development core beside the helper was found and loaded.
  EXPECT_FALSE((*link)->load_error()) << *(*link)->load_error();
  // Read before the next statement moves the link into the core; the number is needed after the
  // core is gone.
  const pid_t pid = (*link)->pid();
  auto core = std::make_unique<helper_client::HelperCore>(std::shared_ptr<helper_client::HelperLink>(std::move(*link)));

  const auto port = kestrune::testing::free_port<tcp>();
  ASSERT_EQ(core->set_config(mixed_document(port).c_str()), 0) << core->get_message();
  ASSERT_EQ(core->start_box(), 0) << core->get_message();
  EXPECT_TRUE(accepts(port));
  EXPECT_NE(core->get_status().find("\"uploadTotal\""), std::string::npos);
  auto version = core->get_version();
  ASSERT_TRUE(version);
  EXPECT_NE(version->find("development core"), std::string::npos) << *version;
  // The core's own refusal comes back as its message.
  EXPECT_NE(core->set_config("{"), 0);
  EXPECT_FALSE(core->get_message().empty());

  core.reset();
  // Signal 0 only asks whether the process exists. An exited child that nobody has waited for
  // still exists, so this also needs the helper to have been reaped.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "the helper outlived its client";
  EXPECT_FALSE(accepts(port)) << "the core kept running after the client went";
}

TEST(TunnelHelperProcess, LaunchFailuresAreToldApart) {
  using Kind = helper_client::LaunchError::Kind;
  struct Case {
    const char* what;
    helper_client::LaunchCommand command;
    Kind kind;
  };
  // `sh` plays pkexec here: pkexec exits with 126 when the dialog is dismissed and 127 when
  // authorisation fails. A launcher that cannot be found must not be mistaken for that 127. `kill
  // -9 $$` makes the shell kill itself, so there is no exit code at all.
  const Case cases[] = {
      {"no pkexec", {"/nonexistent/pkexec", KESTRUNE_TUNNEL_HELPER, {}}, Kind::LauncherMissing},
      {"the dialog dismissed", {"sh", "-c", {"exit 126"}}, Kind::Refused},
      {"not authorised", {"sh", "-c", {"exit 127"}}, Kind::Refused},
      {"the helper refuses its arguments", {"env", KESTRUNE_TUNNEL_HELPER, {"--bogus"}}, Kind::HelperFailed},
      {"the helper is killed before it is ready", {"sh", "-c", {"kill -9 $$"}}, Kind::HelperFailed},
  };
  for (const auto& c : cases) {
    auto link = helper_client::HelperLink::launch(c.command);
    ASSERT_FALSE(link) << c.what;
    EXPECT_EQ(link.error().kind, c.kind) << c.what << ": " << link.error().detail;
  }
}

TEST(TunnelHelperProcess, AKilledHelperFailsEveryCallAtOnceAndTheNextDocumentStartsANewOne) {
  auto helper = std::make_shared<helper_client::TunnelHelper>(direct_launch());
  // The local core is given as a null pointer, which makes the in-process route easy to recognise
  // at the end: for_document then succeeds with null.
  helper_client::CoreRouter router(false, helper,
                                   [] { return std::expected<vpn::CoreLibrary*, std::string>(nullptr); });
  // This document only makes the router choose the helper; it is never started, so no TUN device
  // is needed.
  const auto tun_document = vpn::build_core_config(
      {"127.0.0.2", 40600, "a2V5", "cHNr", false, storage::ProxyMode{true, false, 1080}, "/tmp/cache.db"});

  auto first = router.for_document(tun_document);
  ASSERT_TRUE(first) << first.error().message;
  auto* first_core = dynamic_cast<helper_client::HelperCore*>(*first);
  ASSERT_NE(first_core, nullptr);
  ASSERT_EQ(::kill(first_core->pid(), SIGKILL), 0);

  // The dead core stays current: its calls fail with a fixed message, and only the next
  // for_document replaces it.
  auto current = router.current();
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, *first) << "a status read must not start a helper";
  EXPECT_EQ((*current)->get_status(), "");
  EXPECT_NE((*current)->stop_box(), 0);
  EXPECT_EQ((*current)->get_message(), "the tunnel helper has stopped");
  EXPECT_FALSE(first_core->alive());

  auto second = router.for_document(tun_document);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(dynamic_cast<helper_client::HelperCore*>(*second)->alive());
  // A document without the TUN inbound stays in this process.
  auto local = router.for_document(mixed_document(1080));
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, nullptr);
}

// Runs the helper (as this test's user) with `client` as its standard input and the environment
// `env`; returns its exit code and what it wrote to standard error.
std::pair<int, std::string> run_helper(const std::string& program, int client, std::vector<std::string> env) {
  std::array<int, 2> errors{};
  EXPECT_EQ(::pipe(errors.data()), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, client, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  // The helper gets exactly these variables and inherits none. The pointers refer to the strings
  // in `env`, which must outlive the spawn, and a null ends the list.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errors[1]);
  std::string text;
  std::array<char, 512> buffer{};
  // Reads to end of file before waiting, so a helper with much to say cannot block on a full pipe.
  // This ends only because the parent closed its own write end.
  for (ssize_t got; (got = ::read(errors[0], buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), got);
  ::close(errors[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(TunnelHelperProcess, ServesOnlyTheUserPkexecNamesAndTellsAnyoneElseNo) {
  if (::getuid() != 0) GTEST_FAIL() << "runs as root (as ./run test does); needs root to play pkexec and a second user";
  // The folder is opened to other users for passing through and the socket for writing, or the
  // child could not connect after giving up root.
  kestrune::testing::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  const auto path = temp / "helper.sock";
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::chmod(path.c_str(), 0777);
  ASSERT_EQ(::listen(server, 4), 0);

  struct Case {
    const char* what;
    uid_t connecting;
    bool served;
  };
  // PKEXEC_UID is 4242 in both runs; only the connecting user changes, so the outcome depends on
  // the peer alone.
  const Case cases[] = {{"a second user", 4243, false}, {"the user pkexec names", 4242, true}};
  for (const auto& c : cases) {
    // The connecting user reads what the helper says and reports it in its exit code:
    // 0 for a refusal that says "not permitted", 1 for the ready frame.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, because after the user change the process may no longer change it.
      // Both come before connect, when the kernel records the peer's identity. The child leaves
      // through _exit, so it runs no destructors or test reporting of the parent's copy; codes
      // from 10 up name the step that failed.
      if (::setresgid(c.connecting, c.connecting, c.connecting) != 0 ||
          ::setresuid(c.connecting, c.connecting, c.connecting) != 0) {
        ::_exit(10);
      }
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(11);
      helper::FrameReader reader;
      std::array<char, 256> buffer{};
      // One read may bring part of a frame, so the reader is asked first and the socket is read
      // only when it has nothing complete. A reader error ends the child, and so does a closed
      // connection.
      for (;;) {
        auto frame = reader.next();
        if (!frame) ::_exit(12);
        if (*frame) {
          auto answer = helper::parse_answer(**frame);
          if (!answer) ::_exit(13);
          if (auto* refusal = std::get_if<helper::answer::Refusal>(&*answer)) {
            ::_exit(refusal->error == helper::ProtocolError::NotPermitted ? 0 : 14);
          }
          ::_exit(std::holds_alternative<helper::answer::Ready>(*answer) ? 1 : 15);
        }
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) ::_exit(16);
        reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      }
    }
    const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(client, 0);
    // The helper stays until its client goes: for the served user, the child leaves after reading.
    auto [code, errors] = run_helper(KESTRUNE_TUNNEL_HELPER, client, {"PKEXEC_UID=4242"});
    ::close(client);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    // Both ends are checked: the served child saw the ready frame and the helper ended with 0 once
    // it left; the other child was told no and the helper ended with 1.
    if (c.served) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
      EXPECT_EQ(code, 0) << c.what << ": " << errors;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
      EXPECT_EQ(code, 1) << c.what;
      EXPECT_NE(errors.find("peer uid 4243 is not the launching uid 4242"), std::string::npos) << errors;
    }
  }
  ::close(server);
}

TEST(TunnelHelperProcess, RefusesToRunFromAFolderOtherUsersCanWrite) {
  kestrune::testing::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  const auto open_folder = temp / "open";
  std::filesystem::create_directories(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  const auto copy = open_folder / "kestrune-tunnel-helper";
  // copy_file keeps the permissions, so the copy can be executed. The other end of the socket pair
  // stays open until the helper is done, so its exit is not caused by a departing client.
  std::filesystem::copy_file(KESTRUNE_TUNNEL_HELPER, copy);
  std::array<int, 2> pair{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
  auto [code, errors] = run_helper(copy.string(), pair[1], {});
  EXPECT_EQ(code, 1);
  EXPECT_NE(errors.find("writable by other users"), std::string::npos) << errors;
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
