#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "kestrunelib/update_error.hpp"
#include "updater/manifest.hpp"
#include "updater/progress.hpp"
#include "updater/update_manager.hpp"

namespace kestrune::components {

// What the update dialog and the check button ask of the updater; the shared `UpdateManager`
// in the application, a script in tests.
class Updater {
 public:
  virtual ~Updater() = default;
  // The manual check (not silent).
  virtual asio::awaitable<std::expected<std::optional<updater::UpdateData>, kestrunelib::UpdateError>> check() = 0;
  virtual asio::awaitable<std::expected<void, kestrunelib::UpdateError>> download_and_install(
      updater::UpdateData data, updater::ProgressSink progress) = 0;
  // Starts the installed program and ends this one; on failure it only logs.
  virtual void restart() = 0;
};

class ManagerUpdater final : public Updater {
 public:
  // `before_restart` stores the window position; `restart_arguments` are the new process's.
  ManagerUpdater(std::shared_ptr<updater::UpdateManager> manager, std::function<void()> before_restart,
                 std::vector<std::string> restart_arguments)
      : manager_(std::move(manager)),
        before_restart_(std::move(before_restart)),
        restart_arguments_(std::move(restart_arguments)) {}

  asio::awaitable<std::expected<std::optional<updater::UpdateData>, kestrunelib::UpdateError>> check() override {
    co_return co_await manager_->check_for_updates(false);
  }
  asio::awaitable<std::expected<void, kestrunelib::UpdateError>> download_and_install(
      updater::UpdateData data, updater::ProgressSink progress) override {
    co_return co_await manager_->download_and_install(std::move(data), std::move(progress));
  }
  void restart() override { manager_->restart_app(before_restart_, restart_arguments_); }

 private:
  std::shared_ptr<updater::UpdateManager> manager_;
  std::function<void()> before_restart_;
  std::vector<std::string> restart_arguments_;
};

}  // namespace kestrune::components
