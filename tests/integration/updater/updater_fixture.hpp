/*
 * Gives each test a fresh install folder, a temp root, a log capture and a demo service, and wires
 * them into a real update manager with a real HTTP client. Coroutines run through run(), which
 * drives app_ on the test's own thread while the pool does background work. Tests normally call
 * manager(), then check_expecting_update(), then install(), which also collects the reported
 * states.
 */
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "platform/testing/updater_platform_fakes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "update_service.hpp"
#include "updater/update_manager.hpp"

namespace kestrune::updater::testing {

// Creates missing parent folders and replaces existing content. Binary mode keeps the bytes
// exactly as given, which digests depend on.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as an empty string, the same as an empty one, so absence has to be tested
// with exists().
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A client "installed" in a temp folder whose running executable is <install>/kestrune,
// and the demo update service on a loopback port.
class UpdaterTest : public ::testing::Test {
 protected:
  static constexpr const char* tag = "linux_x86_64";

  kestrune::testing::TempDir install_;
  kestrune::testing::TempDir temp_root_;
  kestrune::testing::LogCapture log_;
  demo::UpdateService service_;
  asio::io_context app_;
  asio::thread_pool pool_{2};
  std::shared_ptr<platform::testing::FakeSelfExecutable> self_ =
      std::make_shared<platform::testing::FakeSelfExecutable>(install_ / "kestrune");
  std::shared_ptr<platform::testing::FakeProcessStarter> processes_ =
      std::make_shared<platform::testing::FakeProcessStarter>();
  std::shared_ptr<FileOps> files_ = std::make_shared<FileOps>();

  // Runs before any member is destroyed, so work still on the pool finishes while the service, log
  // and fakes it may use are alive.
  ~UpdaterTest() override { pool_.join(); }

  // An empty url means the fixture's own service. The fakes and files_ are shared with the manager
  // as they are now; assigning another pointer later does not reach it.
  std::unique_ptr<UpdateManager> manager(std::string url = {}, TransferLimits limits = {}) {
    auto http = make_curl_http_client(updater_user_agent(), limits);
    EXPECT_TRUE(http.has_value());
    UpdaterDeps deps{pool_.get_executor(), *http, self_, processes_, files_, temp_root_.path(), tag, [] {
                       return std::int64_t{1700000000};
                     }};
    return std::make_unique<UpdateManager>(url.empty() ? service_.update_url() : url, std::move(deps));
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    // Starts empty, so T needs no default constructor. The coroutine can refer to it because this
    // function does not return before app_ has finished.
    std::optional<T> out;
    asio::co_spawn(
        app_, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
        [](std::exception_ptr e) {
          // Thrown inside the handler, the exception leaves app_.run() and reaches the test that
          // called run().
          if (e) std::rethrow_exception(e);
        });
    // A context that ran out of work stays stopped. Without the restart, a second run() would
    // return at once and leave out empty.
    app_.restart();
    app_.run();
    return std::move(*out);
  }

  // Runs a manual check and expects an update.
  UpdateData check_expecting_update(UpdateManager& m) {
    auto result = run(m.check_for_updates(false));
    EXPECT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(result.has_value() && result->has_value());
    // The expectations do not end the test, so a failed check yields empty data instead of
    // dereferencing a missing value.
    return result.has_value() && result->has_value() ? **result : UpdateData{};
  }

  struct InstallRun {
    std::expected<void, UpdateError> result;
    std::vector<UpdateState> messages;
  };
  InstallRun install(UpdateManager& m, UpdateData data) {
    std::vector<UpdateState> messages;
    auto result = run(m.download_and_install(std::move(data), [&](const UpdateState& s) { messages.push_back(s); }));
    return {std::move(result), std::move(messages)};
  }

  // The manifest the service publishes, for installations of data no check produced.
  std::string service_manifest() { return service_.catalog().manifest(tag).dump(); }

  bool temp_root_is_empty() const { return std::filesystem::is_empty(temp_root_.path()); }

  std::vector<std::string> file_requests() {
    std::vector<std::string> out;
    for (auto& r : service_.catalog().requests()) {
      // Keeps the file downloads and leaves out other requests, such as the one for the manifest.
      if (r.find("/files/") != std::string::npos) out.push_back(r);
    }
    return out;
  }
};

}  // namespace kestrune::updater::testing
