#pragma once

#include <filesystem>
#include <memory>
#include <system_error>

namespace kestrune::updater {

// The file operations of the installation, as a seam so that failures can be injected.
// Blocking: call them on the worker pool.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual std::error_code create_directories(const std::filesystem::path& dir);
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Copies over an existing destination.
  virtual std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual std::error_code remove(const std::filesystem::path& path);
  // Any file-system entry, including a dangling link.
  virtual bool exists(const std::filesystem::path& path);
  // A second name for `from` (a hard link); the file is not copied.
  virtual std::error_code link(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual std::error_code set_permissions(const std::filesystem::path& path, std::filesystem::perms perms);
};

}  // namespace kestrune::updater
