/*
 * Creates a Linux TUN interface with an IPv4 address and answers the ICMP echo requests that
 * arrive through it; other packets are read and dropped. open performs the setup and cleans up
 * when a step fails, then hands two descriptors to the constructor, which starts the reader
 * thread. The destructor wakes that thread through an eventfd, joins it and only then closes the
 * descriptors. Byte counts are not kept here but read from the kernel by device name.
 */
#include "tun_device.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace devcore {
namespace {

std::string lower_error(int error) {
  std::string text = std::strerror(error);
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::unexpected<std::string> failed(const std::string& what, int error) {
  return std::unexpected(what + ": " + lower_error(error));
}

// Both values are in network byte order, as the interface ioctls expect.
struct Cidr {
  in_addr address{};
  in_addr mask{};
};

std::expected<Cidr, std::string> parse_cidr(const std::string& text) {
  auto slash = text.find('/');
  if (slash == std::string::npos) return std::unexpected("tun address " + text + ": no prefix length");
  Cidr cidr;
  if (::inet_pton(AF_INET, text.substr(0, slash).c_str(), &cidr.address) != 1) {
    return std::unexpected("tun address " + text + ": not an IPv4 address");
  }
  unsigned length = 0;
  std::string_view digits = std::string_view(text).substr(slash + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // The comparison of `end` refuses trailing characters such as "30x".
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || length > 32) {
    return std::unexpected("tun address " + text + ": bad prefix length");
  }
  // For /30 the shift is 2 and the mask 0xFFFFFFFC, that is 255.255.255.252. Length 0 is handled
  // apart because shifting a 32-bit value by 32 is undefined.
  cidr.mask.s_addr = htonl(length == 0 ? 0 : ~std::uint32_t{0} << (32 - length));
  return cidr;
}

// The request structure holds a generic sockaddr, so the IPv4 form is copied in bytewise instead
// of through a cast pointer.
void set_sockaddr(sockaddr& target, in_addr address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr = address;
  std::memcpy(&target, &in, sizeof(in));
}

// The Internet checksum: big-endian 16-bit words are added, carries are folded back in and the
// result is inverted. FF FF 00 02 sums to 0x10001, folds to 0x0002 and gives 0xFFFD.
std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero.
  if (size % 2) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// The device's line of /proc/net/dev, which shows this process's network namespace (sysfs shows
// the namespace it was mounted in): received bytes first, transmitted bytes as the ninth value.
TunDevice::Counters read_counters(const std::string& device) {
  std::ifstream file("/proc/net/dev");
  std::string line;
  // The colon belongs to the comparison, so that "kdevcore1" does not match the line of
  // "kdevcore10".
  const std::string prefix = device + ":";
  while (std::getline(file, line)) {
    auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::istringstream values(line.substr(start + prefix.size()));
    std::array<std::int64_t, 9> fields{};
    for (auto& field : fields) values >> field;
    // If one of the nine values cannot be read, the result is all zeros, the same as for a device
    // that is not listed.
    if (!values) return {};
    return {fields[8], fields[0]};
  }
  return {};
}

}  // namespace

// Turns an IPv4 echo request into its reply in place. The tests all come before the first write,
// so a packet that yields false is unchanged.
bool answer_echo(std::uint8_t* packet, std::size_t size) {
  if (size < 20 || (packet[0] >> 4) != 4) return false;
  // The low four bits give the header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes.
  const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  const std::size_t total = static_cast<std::size_t>(packet[2] << 8 | packet[3]);
  // These bounds keep the later accesses inside the buffer: the header has its minimum size, eight
  // ICMP bytes follow it, and the stated total does not exceed what was read.
  if (header < 20 || total < header + 8 || total > size || packet[9] != 1 /* ICMP */) return false;
  std::uint8_t* icmp = packet + header;
  if (icmp[0] != 8 || icmp[1] != 0) return false;
  // Swap the addresses; the header's checksum covers the same words, so it stays right.
  std::array<std::uint8_t, 4> source{};
  std::memcpy(source.data(), packet + 12, 4);
  std::memcpy(packet + 12, packet + 16, 4);
  std::memcpy(packet + 16, source.data(), 4);
  icmp[0] = 0;
  // The checksum field must be zero while the sum is taken. The sum covers the ICMP header and
  // payload up to the packet's stated length, not the rest of the buffer.
  icmp[2] = icmp[3] = 0;
  const auto sum = checksum(icmp, total - header);
  icmp[2] = static_cast<std::uint8_t>(sum >> 8);
  icmp[3] = static_cast<std::uint8_t>(sum & 0xFF);
  return true;
}

std::expected<std::unique_ptr<TunDevice>, std::string> TunDevice::open(const std::string& address) {
  // Lets tests see the unprivileged outcome on a privileged machine.
  if (const char* forced = std::getenv("KESTRUNE_DEVCORE_NO_TUN"); forced && std::string_view(forced) == "1") {
    return failed("configure tun interface", EPERM);
  }
  // Parsed before the device is opened, so a bad address creates no interface.
  auto cidr = parse_cidr(address);
  if (!cidr) return std::unexpected(cidr.error());

  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return failed("open /dev/net/tun", errno);
  ifreq request{};
  // IFF_NO_PI leaves out the extra header before each packet; answer_echo relies on byte 0 being
  // the start of the IP header.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The kernel replaces %d with a free number. The structure is zeroed and one byte is left over,
  // so the name stays terminated.
  std::strncpy(request.ifr_name, "kdevcore%d", IFNAMSIZ - 1);
  // Not made persistent: the device goes away with the descriptor, also when the process dies.
  if (::ioctl(fd, TUNSETIFF, &request) < 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    return failed("configure tun interface", error);
  }
  // TUNSETIFF has written the name actually chosen back into the request.
  std::string name(request.ifr_name);

  // Carries no traffic; the interface ioctls just need some socket as their handle.
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A lambda, so that each early return still reaches the single close of the control socket
  // below.
  auto configure = [&]() -> std::expected<void, std::string> {
    if (control < 0) return failed("configure tun interface", errno);
    ifreq setting{};
    std::strncpy(setting.ifr_name, name.c_str(), IFNAMSIZ - 1);
    set_sockaddr(setting.ifr_addr, cidr->address);
    // The address goes first: setting it gives the interface a default mask, which the netmask
    // call then replaces.
    if (::ioctl(control, SIOCSIFADDR, &setting) < 0) return failed("set tun address", errno);
    set_sockaddr(setting.ifr_netmask, cidr->mask);
    if (::ioctl(control, SIOCSIFNETMASK, &setting) < 0) return failed("set tun netmask", errno);
    // The present flags are read first so that the next step only adds bits to them. The address
    // and flag fields share storage in ifreq, but the name lies outside it and stays set.
    if (::ioctl(control, SIOCGIFFLAGS, &setting) < 0) return failed("read tun flags", errno);
    setting.ifr_flags = static_cast<short>(setting.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(control, SIOCSIFFLAGS, &setting) < 0) return failed("bring tun up", errno);
    return {};
  };
  auto configured = configure();
  if (control >= 0) ::close(control);
  const int wake = configured ? ::eventfd(0, EFD_CLOEXEC) : -1;
  if (!configured || wake < 0) {
    ::close(fd);
    if (!configured) return std::unexpected(configured.error());
    return failed("eventfd", errno);
  }
  // From here on the object owns both descriptors.
  return std::unique_ptr<TunDevice>(new TunDevice(fd, wake, std::move(name)));
}

// Members are initialised in the order of their declaration, so reader_ must be declared after the
// descriptors its thread uses at once.
TunDevice::TunDevice(int fd, int wake, std::string name)
    : fd_(fd), wake_(wake), name_(std::move(name)), reader_([this] { pump(); }) {}

TunDevice::~TunDevice() {
  // An eventfd takes eight-byte writes. pump never reads it back, so it stays readable and the
  // signal is not lost if the thread is busy with a packet.
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof(one));
  // The join must precede the closes, or the thread could use a descriptor number that is already
  // closed or reused.
  reader_.join();
  ::close(fd_);
  ::close(wake_);
}

void TunDevice::pump() {
  // Large enough for the longest IPv4 packet, 65535 bytes; each read delivers one packet.
  std::array<std::uint8_t, 65536> packet{};
  for (;;) {
    std::array<pollfd, 2> ready{pollfd{fd_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the device, so shutdown does not wait for queued packets.
    if (ready[1].revents != 0) return;
    if (ready[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if (!(ready[0].revents & POLLIN)) continue;
    ssize_t got = ::read(fd_, packet.data(), packet.size());
    if (got <= 0) continue;
    if (answer_echo(packet.data(), static_cast<std::size_t>(got))) {
      (void)!::write(fd_, packet.data(), static_cast<std::size_t>(got));
    }
  }
}

TunDevice::Counters TunDevice::counters() const {
  // The kernel's view: it transmits what the system sends into the tunnel.
  return read_counters(name_);
}

}  // namespace devcore
