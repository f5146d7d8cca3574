/*
 * Keeps a desktop entry in the user's autostart folder that starts the running executable. The
 * factory fixes the entry's path and the executable's path once; enabling writes the text built
 * from them, and disabling deletes the file. Both report a failure as text.
 */
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/autostart.hpp"
#include "platform/durable_files.hpp"
#include "platform/user_dirs.hpp"

namespace kestrune::platform {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::unique_ptr<XdgAutostart> XdgAutostart::for_current_user() {
  auto config = user_dirs().config_home;
  std::error_code ec;
  // The link names the binary that is running, whatever the command line said. Without it, or
  // without a config folder, the factory returns null.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!config || ec) return nullptr;
  return std::make_unique<XdgAutostart>(*config / "autostart" / (std::string(application_id) + ".desktop"),
                                        std::move(executable));
}

std::expected<void, std::string> XdgAutostart::enable() {
  auto entry = autostart_entry(executable_);
  if (!entry) return std::unexpected("the program's path cannot be started from an autostart entry");
  // An entry that already starts this program stays untouched.
  if (read_text(entry_path_) == *entry) return {};
  std::error_code ec;
  std::filesystem::create_directories(entry_path_.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // The old entry stays in place until the new text is complete, so a failed write leaves no half
  // entry.
  auto written = replace_file_durably(entry_path_, *entry, ".tmp-");
  if (!written) return std::unexpected(written.error().message());
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  std::error_code ec;
  // Removing a file that is not there sets no error, so disabling twice succeeds.
  std::filesystem::remove(entry_path_, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace kestrune::platform
