#include "platform/testing/updater_platform_fakes.hpp"

#include <system_error>

namespace kestrune::platform::testing {

std::expected<std::filesystem::path, std::string> FakeSelfExecutable::path() const {
  if (path_error) return std::unexpected(*path_error);
  return path_;
}

std::expected<void, std::string> FakeSelfExecutable::replace_with(const std::filesystem::path& new_file) {
  replaced_with.push_back(new_file);
  if (replace_error) return std::unexpected(*replace_error);
  std::error_code ec;
  // Without overwrite_existing the copy would fail whenever the target exists. The error_code form
  // turns a failure into a returned text instead of an exception.
  std::filesystem::copy_file(new_file, path_, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<void, std::string> FakeProcessStarter::start_detached(const std::filesystem::path& executable,
                                                                    const std::vector<std::string>& arguments) {
  started.push_back(executable);
  started_arguments.push_back(arguments);
  if (start_error) return std::unexpected(*start_error);
  return {};
}

}  // namespace kestrune::platform::testing
