#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::platform {

// The running program's own file: where it is, and replacing it while it runs.
class SelfExecutable {
 public:
  virtual ~SelfExecutable() = default;

  // Path of the running executable; the error is the operating system's text.
  virtual std::expected<std::filesystem::path, std::string> path() const = 0;

  // Makes `new_file` the file of the running executable while the process goes on.
  // `new_file` itself is left in place (it may be copied).
  virtual std::expected<void, std::string> replace_with(const std::filesystem::path& new_file) = 0;
};

// Starting the new version of the program and ending the current one.
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;

  // Starts `executable` with `arguments` (none for the desktop program) as a new, independent process.
  virtual std::expected<void, std::string> start_detached(const std::filesystem::path& executable,
                                                          const std::vector<std::string>& arguments) = 0;

  // Ends the current process at once, skipping further cleanup (a test double only records it).
  virtual void exit_now(int code) = 0;
};

// Whether the current user may create, replace and remove files in `folder`. A program folder
// that is not (a system package) is updated by the system's package manager.
bool folder_is_writable(const std::filesystem::path& folder);

// Linux: the path comes from /proc/self/exe (read once, so it stays right after a replacement);
// the new file is written beside the old one and renamed over it.
std::unique_ptr<SelfExecutable> make_self_executable();
// The same for a given executable path (tests, tools).
std::unique_ptr<SelfExecutable> make_self_executable(std::filesystem::path executable);
std::unique_ptr<ProcessStarter> make_process_starter();

}  // namespace kestrune::platform
