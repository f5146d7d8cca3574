/*
 * Writes new contents to a temporary file beside the target, flushes them, and only then renames
 * the file over the target, so an error while writing leaves the old file as it was. A separate
 * probe tells whether an existing file can be opened for appending.
 */
#include "platform/durable_files.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <string>

namespace kestrune::platform {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::wstring random_suffix() {
  static constexpr wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::wstring out;
  for (unsigned char b : bytes) out.push_back(alphabet[b % 62]);
  return out;
}

}  // namespace

std::expected<void, std::error_code> replace_file_durably(const std::filesystem::path& path, std::string_view contents,
                                                          std::string_view temporary_infix) {
  // The infix is added to the target's full path, so one without separators keeps the temporary
  // file in the same folder and the rename on one volume.
  const std::wstring prefix = path.native() + std::filesystem::path(std::string(temporary_infix)).native();
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  // A fresh name each try; CREATE_NEW never takes over an existing file.
  for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = prefix;
    temporary.append(random_suffix());
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a taken name is worth another try.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());

  // The argument captures the error code before CloseHandle and DeleteFileW can overwrite it.
  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(temporary.c_str());
    return std::unexpected(error);
  };
  while (!contents.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB if each write is
    // complete.
    const auto n = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
    if (!WriteFile(file, contents.data(), n, &written, nullptr)) return fail(last_error());
    contents.remove_prefix(written);
  }
  // Flushed before the rename, or a power loss could leave the target's name on unwritten data.
  if (!FlushFileBuffers(file)) return fail(last_error());
  CloseHandle(file);
  // Keeps `fail` from closing the handle twice.
  file = INVALID_HANDLE_VALUE;
  // Write-through: the rename is on disk when the call returns.
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_error());
  }
  return {};
}

// OPEN_EXISTING creates nothing, so a missing file gives false.
bool opens_for_append(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace kestrune::platform
