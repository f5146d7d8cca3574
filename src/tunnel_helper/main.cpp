// kestrune-tunnel-helper: runs the tunnel core with the rights to create TUN devices, for the one
// user who started it (through pkexec), over the socket it finds as its standard input.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "helper_protocol/frames.hpp"
#include "platform/dynamic_library.hpp"
#include "tunnel_helper/peer.hpp"
#include "tunnel_helper/server.hpp"
#include "tunnel_helper/trust.hpp"
#include "vpn/core_library.hpp"

namespace {

using namespace kestrune;

constexpr int client_fd = STDIN_FILENO;

// The core stays loaded for the life of the process, as in the client: it may still run threads
// while the process exits.
vpn::CoreLibrary* process_core = nullptr;

void say(const std::string& line) { std::fprintf(stderr, "[TunnelHelper] %s\n", line.c_str()); }

int refuse(const std::string& why) {
  say("refused: " + why);
  return 1;
}

// The core by the client's own search rules; a core that other users could replace is not
// loaded into a privileged process.
std::expected<vpn::CoreLibrary*, std::string> load_core(const std::optional<std::string>& core_dir, uid_t owner) {
  auto path = vpn::choose_core_library_path(platform::executable_dir(), core_dir, [](const auto& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
  });
  // A bare name is found by the system's own search, which only root configures.
  if (path.find('/') != std::string::npos) {
    if (auto trusted = tunnel_helper::check_trusted_location(path, owner); !trusted) {
      return std::unexpected("Failed to load " + path + ": " + trusted.error());
    }
  }
  auto loaded = vpn::load_core_library(path);
  if (!loaded) return std::unexpected(loaded.error());
  process_core = loaded->release();
  return process_core;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<std::string> core_dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--core-dir" && i + 1 < argc) {
      core_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kestrune-tunnel-helper [--core-dir DIR]  (started by the client)\n");
      return 2;
    }
  }

  const uid_t real_uid = ::getuid();
  auto user = tunnel_helper::launching_uid(real_uid, std::getenv("PKEXEC_UID"));
  if (!user) return refuse("PKEXEC_UID is not a user id");
  // What root runs and loads must be beyond the reach of anyone but root and the user who
  // authorised it (the development tree is that user's own).
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return refuse("own path unknown: " + ec.message());
  if (auto trusted = tunnel_helper::check_trusted_location(self, *user); !trusted) {
    return refuse("runs from a folder other users can write: " + trusted.error());
  }

  auto peer = tunnel_helper::peer_uid(client_fd);
  if (!peer) return refuse("standard input: " + peer.error());
  if (*peer != *user) {
    // Told on the socket too, so a client that reached it by mistake sees why it ends.
    auto refusal = helper::encode(
        helper::answer::Refusal{helper::ProtocolError::NotPermitted, "the helper serves only the user who started it"});
    (void)!::write(client_fd, refusal.data(), refusal.size());
    return refuse("peer uid " + std::to_string(*peer) + " is not the launching uid " + std::to_string(*user));
  }

  // Nothing is written to disk; the working folder is no one's business.
  (void)!::chdir("/");
  auto core = load_core(core_dir, *user);
  if (core) {
    say("serving uid " + std::to_string(*user));
  } else {
    say("core not loaded: " + core.error());
  }
  tunnel_helper::CoreServer server(std::move(core));
  auto end = tunnel_helper::serve(client_fd, server);
  say(end == tunnel_helper::SessionEnd::ClientGone ? "client gone; core stopped, exiting"
                                                   : "stream broken; core stopped, exiting");
  return 0;
}
