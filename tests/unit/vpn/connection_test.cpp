#include "vpn/connection.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

#include "vpn/testing/fake_core_library.hpp"

namespace {

using kestrune::vpn::VpnError;
using kestrune::vpn::VpnManager;
using kestrune::vpn::testing::FakeCoreLibrary;

class VpnManagerTest : public ::testing::Test {
 protected:
  // Runs one manager operation on an app context and returns its result.
  template <typename T>
  T run(asio::awaitable<T> operation) {
    asio::io_context app;
    std::optional<T> result;
    asio::co_spawn(
        app, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(operation)); }, asio::detached);
    app.run();
    return std::move(*result);
  }

  asio::thread_pool pool_{1};
  FakeCoreLibrary core_;
  VpnManager manager_{pool_.get_executor(),
                      [this] { return std::expected<kestrune::vpn::CoreLibrary*, std::string>(&core_); }};
};

TEST(VpnErrorTest, DisplaysTheFixedPrefixes) {
  EXPECT_EQ((VpnError{VpnError::Kind::Config, "bad"}).display(), "配置错误: bad");
  EXPECT_EQ((VpnError{VpnError::Kind::Start, "bad"}).display(), "启动失败: bad");
  EXPECT_EQ((VpnError{VpnError::Kind::Stop, "bad"}).display(), "停止失败: bad");
  EXPECT_EQ((VpnError{VpnError::Kind::LibraryLoad, "bad"}).display(), "库加载失败: bad");
}

TEST_F(VpnManagerTest, StartAndStopCallTheCoreOnceAndTrackTheRunningFlag) {
  EXPECT_FALSE(manager_.running());
  EXPECT_TRUE(run(manager_.stop()));  // not running: the core is not asked
  EXPECT_TRUE(run(manager_.set_config("{}")));
  EXPECT_TRUE(run(manager_.start()));
  EXPECT_TRUE(manager_.running());
  EXPECT_TRUE(run(manager_.start()));  // already running: the core is not asked again
  EXPECT_TRUE(run(manager_.stop()));
  EXPECT_FALSE(manager_.running());
  EXPECT_EQ(core_.calls(), (std::vector<std::string>{"SetConfig", "StartBox", "StopBox"}));
  EXPECT_EQ(core_.documents(), (std::vector<std::string>{"{}"}));
}

TEST_F(VpnManagerTest, FailuresCarryTheCoreMessageReadRightAfterTheCall) {
  core_.set_message("open tun: permission denied");
  core_.set_config_result = 3;
  core_.start_result = 1;
  auto config = run(manager_.set_config("{}"));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), (VpnError{VpnError::Kind::Config, "open tun: permission denied"}));
  auto start = run(manager_.start());
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().display(), "启动失败: open tun: permission denied");
  EXPECT_FALSE(manager_.running());

  core_.start_result = 0;
  ASSERT_TRUE(run(manager_.start()));
  core_.stop_result = 2;
  auto stop = run(manager_.stop());
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().kind, VpnError::Kind::Stop);
  EXPECT_TRUE(manager_.running()) << "a failed stop leaves the tunnel marked as running";
  EXPECT_EQ(core_.calls(), (std::vector<std::string>{"SetConfig", "GetMessage", "StartBox", "GetMessage", "StartBox",
                                                     "StopBox", "GetMessage"}));
}

TEST_F(VpnManagerTest, InteriorNulFailsAsConfigWithoutCallingTheCore) {
  auto result = run(manager_.set_config(std::string("{\0}", 3)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, VpnError::Kind::Config);
  EXPECT_EQ(result.error().message, "nul byte found in provided data at position: 1");
  EXPECT_TRUE(core_.calls().empty());
}

TEST_F(VpnManagerTest, CoreCallsRunOnThePoolNotTheAppThread) {
  ASSERT_TRUE(run(manager_.set_config("{}")));
  ASSERT_TRUE(run(manager_.start()));
  for (auto id : core_.call_threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(VpnManagerTest, StatusIsOnlyAskedWhileRunning) {
  core_.set_status(R"({"uploadTotal":1})");
  EXPECT_EQ(run(manager_.status()), std::nullopt);
  ASSERT_TRUE(run(manager_.start()));
  EXPECT_EQ(run(manager_.status()), R"({"uploadTotal":1})");
  EXPECT_EQ(core_.calls(), (std::vector<std::string>{"StartBox", "GetStatus"}));
}

TEST_F(VpnManagerTest, VersionKeepsANullAnswerApart) {
  auto null_version = run(manager_.version());
  ASSERT_TRUE(null_version);
  EXPECT_EQ(*null_version, std::nullopt);
  core_.set_version("dev 1");
  auto version = run(manager_.version());
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, std::optional<std::string>("dev 1"));
}

TEST(VpnManagerUnloaded, EveryOperationReportsTheKeptLoadError) {
  asio::thread_pool pool(1);
  VpnManager manager(pool.get_executor(), [] {
    return std::expected<kestrune::vpn::CoreLibrary*, std::string>(std::unexpected("Failed to load libbox.so: gone"));
  });
  asio::io_context app;
  std::vector<std::string> texts;
  asio::co_spawn(
      app,
      [&]() -> asio::awaitable<void> {
        texts.push_back((co_await manager.set_config("{}")).error().display());
        texts.push_back((co_await manager.start()).error().display());
        texts.push_back("[" + co_await manager.get_message() + "]");
        texts.push_back((co_await manager.version()).error());
      },
      asio::detached);
  app.run();
  EXPECT_EQ(texts, (std::vector<std::string>{"库加载失败: Failed to load libbox.so: gone",
                                             "库加载失败: Failed to load libbox.so: gone", "[]",
                                             "Failed to load libbox.so: gone"}));
  EXPECT_FALSE(manager.running());
}

}  // namespace

namespace {

// Two homes of the core, as the client has them: one per document kind, picked by the document.
class TwoCores final : public kestrune::vpn::CoreSource {
 public:
  std::expected<kestrune::vpn::CoreLibrary*, kestrune::vpn::CoreUnavailable> for_document(
      std::string_view document) override {
    if (document == "helper-gone") {
      return std::unexpected(kestrune::vpn::CoreUnavailable{kestrune::vpn::CoreUnavailable::Kind::Helper,
                                                            "tunnel helper: authorization refused"});
    }
    chosen = document == "tun" ? (replaced ? &second_helper : &helper) : &local;
    return chosen;
  }
  std::expected<kestrune::vpn::CoreLibrary*, kestrune::vpn::CoreUnavailable> current() override { return chosen; }

  FakeCoreLibrary local, helper, second_helper;
  kestrune::vpn::CoreLibrary* chosen = &local;
  bool replaced = false;
};

class VpnManagerTwoCores : public VpnManagerTest {
 protected:
  std::shared_ptr<TwoCores> cores_ = std::make_shared<TwoCores>();
  VpnManager routed_{pool_.get_executor(), cores_};
};

TEST_F(VpnManagerTwoCores, ACoreThatReplacedTheOneStartedIsStartedInsteadOfAssumedRunning) {
  EXPECT_TRUE(run(routed_.set_config("tun")));
  EXPECT_TRUE(run(routed_.start()));
  // The helper died; its stop fails, so the manager still counts the tunnel as running.
  cores_->helper.stop_result = 1;
  EXPECT_FALSE(run(routed_.stop()));
  EXPECT_TRUE(routed_.running());
  // A new helper takes the next document: it is started, not skipped as already running.
  cores_->replaced = true;
  EXPECT_TRUE(run(routed_.set_config("tun")));
  EXPECT_TRUE(run(routed_.start()));
  EXPECT_EQ(cores_->second_helper.calls(), (std::vector<std::string>{"SetConfig", "StartBox"}));
  // The same core again: nothing to do, as with a single core.
  EXPECT_TRUE(run(routed_.start()));
  EXPECT_EQ(cores_->second_helper.calls().size(), 2u);
  EXPECT_TRUE(cores_->local.calls().empty());
}

TEST_F(VpnManagerTwoCores, AHelperThatCannotBeStartedFailsAsAStartFailure) {
  auto configured = run(routed_.set_config("helper-gone"));
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().display(), "启动失败: tunnel helper: authorization refused");
}

}  // namespace
