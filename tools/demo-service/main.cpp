// The demo service as a program: serves the account API on 127.0.0.1 until interrupted.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "servers.hpp"
#include "service.hpp"
#include "udp_responders.hpp"

namespace {

void usage() { std::cerr << "usage: kestrune-demo-service [--port N] [--access-lifetime SECONDS]\n"; }

}  // namespace

int main(int argc, char** argv) {
  kestrune::demo::DemoService::Options options;
  options.port = 8787;
  options.console = &std::cout;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last without a value fails this test and ends in the usage text, as an
    // unknown argument does.
    if ((arg == "--port" || arg == "--access-lifetime") && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      // Trailing characters are refused, so "80x" is an error rather than 80. The upper bound
      // holds for both options, which limits the access lifetime to 65535 seconds, a little over
      // 18 hours.
      if (*end != '\0' || value < 0 || value > 65535) {
        usage();
        return 2;
      }
      if (arg == "--port") {
        options.port = static_cast<int>(value);
      } else {
        options.access_lifetime = std::chrono::seconds(value);
      }
    } else {
      usage();
      return 2;
    }
  }

  // Signals are taken synchronously below; block them before the server threads start.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  // New threads inherit this mask. A thread with SIGUSR1 unblocked could receive it instead of
  // sigwait(), and its default action ends the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  kestrune::demo::DemoService service(options);
  if (!service.start()) {
    std::cerr << fmt::format("cannot listen on 127.0.0.1:{}\n", options.port);
    return 1;
  }
  // Key and probe responders on each server's own loopback address; keys only for live sessions.
  std::vector<kestrune::demo::UdpServerAddress> addresses;
  for (const auto& s : kestrune::demo::demo_servers) {
    addresses.push_back({std::string(s.ip), s.key_port, s.probe_port});
  }
  // Declared before the responders, which use its executor, so that it is destroyed after them.
  asio::io_context udp_context;
  // The check asks the account book on each call, so a token that has expired or been logged out
  // no longer gets keys. account_for() takes the book's lock, which lets this run on the UDP
  // thread.
  kestrune::demo::UdpResponders responders(udp_context.get_executor(), addresses, [&service](const std::string& token) {
    return service.accounts().account_for(token).has_value();
  });
  if (auto started = responders.start(); !started) {
    std::cerr << fmt::format("cannot start the UDP responders: {}\n", started.error());
    service.stop();
    return 1;
  }
  for (const auto& s : kestrune::demo::demo_servers) {
    responders.set_behaviour(std::string(s.ip), {std::chrono::milliseconds(s.probe_delay_ms), 0.0});
  }
  // run() returns as soon as the context has no work, so the thread starts only after the
  // responders have.
  std::thread udp_thread([&udp_context] { udp_context.run(); });

  std::cout << fmt::format("API: {}\n", service.base_url());
  std::cout << fmt::format("Use it with: KESTRUNE_API_BASE={}\n", service.base_url());
  std::cout << "Accounts (user / password, e-mail, plan):\n";
  for (const auto& a : service.accounts().accounts()) {
    std::cout << fmt::format("  {} / {}, {}, plan {}\n", a.username, a.password.value_or("(none: e-mail code only)"),
                             a.email, a.plan);
  }
  std::cout << fmt::format("QR codes are scanned after {} ms and confirmed as 'demo' after {} ms.\n",
                           options.qr.scan_after.count(), options.qr.confirm_after.count());
  std::cout << fmt::format("Access tokens live {} s; refresh tokens rotate on every renewal.\n",
                           options.access_lifetime.count());
  std::cout << "Servers:\n";
  for (const auto& s : kestrune::demo::demo_servers) {
    std::cout << fmt::format("  {:>2} {:<14} {:<12} tier {} {}:{} (probe {}, answers after {} ms)\n", s.id, s.name,
                             s.city, s.tier, s.ip, s.key_port, s.probe_port, s.probe_delay_ms);
  }
  std::cout.flush();

  std::cout << "SIGUSR1 makes every server stop answering; the next one brings them back.\n";
  std::cout.flush();

  // A dead tunnel on demand: the client's probes then fail as they would for a lost server.
  bool silent = false;
  int received = 0;
  // Blocks the main thread until a signal arrives. SIGUSR1 toggles the servers and waits again;
  // SIGINT, SIGTERM or a failed wait leaves the loop and begins the shutdown.
  while (sigwait(&signals, &received) == 0 && received == SIGUSR1) {
    silent = !silent;
    for (const auto& a : addresses) {
      responders.set_behaviour(a.ip, {.delay = std::chrono::milliseconds(0), .drop_rate = silent ? 1.0 : 0.0});
    }
    std::cout << (silent ? "Servers silenced\n" : "Servers answering again\n");
    std::cout.flush();
  }
  // Posted so that the responders are stopped on the thread that runs their handlers, not
  // alongside them. Stopping the context then makes run() return even if work is still queued.
  asio::post(udp_context, [&] {
    responders.stop();
    udp_context.stop();
  });
  // Joined before the service stops, because the token check on that thread still uses the
  // service; the join also keeps the references captured above alive until the posted handler is
  // done.
  udp_thread.join();
  service.stop();
  return 0;
}
