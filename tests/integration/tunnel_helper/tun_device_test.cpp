/*
 * Starts the development core with a TUN document and checks the real network device it creates.
 * The work runs in a forked child with its own network namespace, and failures travel back as text
 * in which an empty string means success. Inside, the steps build on each other: start, look at
 * the device, ping through it, read the counters the ping has moved, stop, and see the device
 * gone.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/ip_icmp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "vpn/core_config.hpp"
#include "vpn/core_library.hpp"

namespace {

using namespace kestrune;

// Runs `body` in a child process inside a network namespace of its own, so the machine's
// interfaces are never touched. The child's failure text comes back through a pipe.
template <typename F>
std::string in_private_network(F body) {
  std::array<int, 2> report{};
  if (::pipe(report.data()) != 0) return "pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // Only the child changes namespace, so the test process keeps its own network. A gtest failure
    // recorded in the child would be lost with it, which is why `body` returns text instead.
    std::string failure = ::unshare(CLONE_NEWNET) == 0 ? body() : "unshare: " + std::string(std::strerror(errno));
    (void)!::write(report[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  std::array<char, 512> buffer{};
  for (ssize_t got; (got = ::read(report[0], buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), got);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the namespace child crashed: " + text;
  return text;
}

std::string address_of(const std::string& device) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, device.c_str(), IFNAMSIZ - 1);
  std::string text;
  if (::ioctl(fd, SIOCGIFADDR, &request) == 0) {
    std::array<char, INET_ADDRSTRLEN> buffer{};
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    text = ::inet_ntop(AF_INET, &in->sin_addr, buffer.data(), buffer.size());
    if (::ioctl(fd, SIOCGIFNETMASK, &request) == 0) {
      text += "/" +
              std::to_string(__builtin_popcount(reinterpret_cast<sockaddr_in*>(&request.ifr_netmask)->sin_addr.s_addr));
    }
    if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP)) text += " up";
  }
  ::close(fd);
  return text;
}

// One ping to `to` over a datagram ICMP socket; true when the answer came.
bool ping(const char* to) {
  // Datagram ICMP sockets are off in a new namespace; this only changes the namespace's own value.
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ping_group_range", "w")) {
    std::fputs("0 2147483647", range);
    std::fclose(range);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  if (fd < 0) return false;
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  sockaddr_in target{};
  target.sin_family = AF_INET;
  ::inet_pton(AF_INET, to, &target.sin_addr);
  // An 8-byte ICMP header, then the payload. Identifier and checksum stay zero because the kernel
  // fills them in for datagram ICMP sockets.
  std::array<std::uint8_t, 64> echo{};
  echo[0] = ICMP_ECHO;
  std::memcpy(echo.data() + 8, "kestrune", 8);
  bool answered = false;
  if (::sendto(fd, echo.data(), echo.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)) > 0) {
    std::array<std::uint8_t, 128> reply{};
    // The reply starts at the ICMP header, with its type first. ICMP_ECHOREPLY is 0, the same as
    // the cleared buffer, so the received length must be checked too.
    answered = ::recv(fd, reply.data(), reply.size(), 0) > 0 && reply[0] == ICMP_ECHOREPLY;
  }
  ::close(fd);
  return answered;
}

TEST(DevcoreTun, ATunDocumentBringsUpARealDeviceWithItsAddressAndItsCountersAndStopRemovesIt) {
  if (::getuid() != 0) GTEST_FAIL() << "runs as root (as ./run test does); needs root for a network namespace";
  auto failure = in_private_network([]() -> std::string {
    auto core = vpn::load_core_library(KESTRUNE_DEVCORE_PATH);
    if (!core) return core.error();
    auto document = vpn::build_core_config(
        {"127.0.0.2", 40600, "a2V5", "cHNr", true, storage::ProxyMode{true, false, 1080}, "/tmp/cache.db"});
    if ((*core)->set_config(document.c_str()) != 0) return "set_config: " + (*core)->get_message();
    if ((*core)->start_box() != 0) return "start: " + (*core)->get_message();
    if (::if_nametoindex("kdevcore0") == 0) return "no device kdevcore0 after start";
    if (auto shown = address_of("kdevcore0"); shown != "172.19.0.1/30 up") return "device shows " + shown;
    // The peer of the /30 is reached through the device, and the core answers.
    if (!ping("172.19.0.2")) return "no answer to a ping through the device";
    // Parsing without exceptions turns bad text into a value that is no object, so it is reported
    // like any other failure.
    auto status = nlohmann::json::parse((*core)->get_status(), nullptr, false);
    if (!status.is_object() || status.value("uploadTotal", 0) <= 0 || status.value("downloadTotal", 0) <= 0) {
      return "status without the device's bytes: " + (*core)->get_status();
    }
    if ((*core)->stop_box() != 0) return "stop: " + (*core)->get_message();
    if (::if_nametoindex("kdevcore0") != 0) return "device left after stop";
    return {};
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
