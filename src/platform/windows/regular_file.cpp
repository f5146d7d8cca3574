/*
 * Reads a whole file into memory under a size limit, sorting failures into missing, unreadable,
 * not regular and too large. The type and size are checked on the open handle, so they belong to
 * the very file that is read. The limit is enforced again while reading, because the file may be
 * written to meanwhile.
 */
#include "platform/regular_file.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "platform/windows/wide.hpp"

namespace kestrune::platform {

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  using Kind = FileReadError::Kind;
  // Backup semantics let a folder open too, so it is named as what it is instead of failing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return std::unexpected(FileReadError{missing ? Kind::Missing : Kind::Unreadable, windows::error_text(error)});
  }
  // Closes the handle on every return below.
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{file};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    return std::unexpected(FileReadError{Kind::Unreadable, windows::last_error_text()});
  }
  // Needed besides the device test, since a folder's handle also counts as a disk file.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return std::unexpected(FileReadError{Kind::NotRegular, "a folder"});
  if (GetFileType(file) != FILE_TYPE_DISK) return std::unexpected(FileReadError{Kind::NotRegular, "a device"});
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    return std::unexpected(FileReadError{Kind::TooLarge, fmt::format("{} bytes, more than {}", size, max_bytes)});
  }
  // The spare byte leaves room for the read that finds the end, so a file of unchanged size needs
  // no resize.
  std::string contents(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == contents.size()) {
      if (contents.size() > max_bytes) break;  // grew while being read
      // Grows to at most one byte over the limit, enough to prove the excess: with a limit of 100,
      // 11 bytes become 22, 44, 88, then 101.
      contents.resize(std::min(max_bytes + 1, contents.size() * 2));
    }
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(contents.size() - filled, 1u << 30));
    if (!ReadFile(file, contents.data() + filled, want, &n, nullptr)) {
      return std::unexpected(FileReadError{Kind::Unreadable, windows::last_error_text()});
    }
    if (n == 0) break;
    filled += n;
  }
  if (filled > max_bytes) {
    return std::unexpected(FileReadError{Kind::TooLarge, fmt::format("more than {} bytes", max_bytes)});
  }
  // Drops the unused tail, also when the file shrank after its size was taken.
  contents.resize(filled);
  return contents;
}

}  // namespace kestrune::platform
