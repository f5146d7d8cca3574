/*
 * Checks that a plain http address of a remote host is refused in favour of the build setting,
 * while a loopback address is accepted.
 */
#include "api/base_url.hpp"

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "support/log_capture.hpp"

namespace {

TEST(BaseUrl, ARefusedOverrideIsLoggedAndTheBuildSettingIsUsed) {
  kestrune::testing::LogCapture logs;
  EXPECT_EQ(kestrune::api::resolve_base_url("http://api.evil.example"), kestrune::build::api_base_url);
  EXPECT_TRUE(logs.has(spdlog::level::err, "Refusing API base URL from KESTRUNE_API_BASE"));
  // The trailing slash is dropped from an accepted address.
  EXPECT_EQ(kestrune::api::resolve_base_url("http://127.0.0.1:9/"), "http://127.0.0.1:9");
  EXPECT_EQ(kestrune::api::resolve_base_url(std::nullopt), kestrune::build::api_base_url);
}

}  // namespace
