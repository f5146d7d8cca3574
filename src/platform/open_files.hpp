#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kestrune::platform {

// A probe pass keeps a socket per 64 server addresses open at once, beside the tunnel's and the
// window's, so the process takes every file descriptor the system lets it have.
struct OpenFileLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// Raises the soft limit on open files to the hard limit and makes room for a pass's sockets
// at once (called at start-up, long before the first pass); the limits as they then stand,
// or the system's error text. Once the process has other threads, making room waits for the
// kernel, so the start-up calls it on a thread of its own.
std::expected<OpenFileLimit, std::string> raise_open_file_limit();

}  // namespace kestrune::platform
