#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater_platform.hpp"

namespace kestrune::platform::testing {

// Pretends `path` is the running executable; a replacement copies the new file over it.
class FakeSelfExecutable final : public SelfExecutable {
 public:
  explicit FakeSelfExecutable(std::filesystem::path path) : path_(std::move(path)) {}

  std::expected<std::filesystem::path, std::string> path() const override;
  std::expected<void, std::string> replace_with(const std::filesystem::path& new_file) override;

  std::optional<std::string> path_error;     // path() fails with this text
  std::optional<std::string> replace_error;  // replace_with() fails with this text
  std::vector<std::filesystem::path> replaced_with;

 private:
  std::filesystem::path path_;
};

class FakeProcessStarter final : public ProcessStarter {
 public:
  std::expected<void, std::string> start_detached(const std::filesystem::path& executable,
                                                  const std::vector<std::string>& arguments) override;
  void exit_now(int code) override { exit_codes.push_back(code); }

  std::optional<std::string> start_error;
  std::vector<std::filesystem::path> started;
  std::vector<std::vector<std::string>> started_arguments;
  std::vector<int> exit_codes;
};

}  // namespace kestrune::platform::testing
