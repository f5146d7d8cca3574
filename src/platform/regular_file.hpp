#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace kestrune::platform {

// Why a file could not be read whole.
struct FileReadError {
  enum class Kind { Missing, NotRegular, TooLarge, Unreadable };
  Kind kind;
  std::string reason;  // the system's text, or what the entry is instead of a file
};

// Reads the whole of a regular file of at most `max_bytes` (links are followed). A folder,
// FIFO, socket or device is refused without reading from it, so this never blocks or reads
// without end.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace kestrune::platform
