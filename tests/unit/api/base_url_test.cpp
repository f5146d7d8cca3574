#include "api/base_url.hpp"

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "support/log_capture.hpp"

namespace {

using kestrune::api::check_base_url;

TEST(BaseUrl, AllowsHttpsAnywhereAndPlainHttpOnlyOnLoopback) {
  const std::pair<const char*, const char*> accepted[] = {
      {"https://api.kestrune.example", "https://api.kestrune.example"},
      {"https://api.kestrune.example/", "https://api.kestrune.example"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"http://127.8.9.10:1/base/", "http://127.8.9.10:1/base"},
      {"http://localhost:8787", "http://localhost:8787"},
      {"http://[::1]:8787", "http://[::1]:8787"},
  };
  for (const auto& [url, expected] : accepted) {
    auto checked = check_base_url(url);
    ASSERT_TRUE(checked) << url << ": " << checked.error();
    EXPECT_EQ(*checked, expected);
  }
  for (const char* url : {"http://api.kestrune.example", "http://10.0.0.1:80", "http://127.0.0.1.evil.example",
                          "http://localhost.evil.example", "http://127.0.0.1@evil.example", "ftp://127.0.0.1",
                          "file:///etc/passwd", "not a url", "https://api.example/?x=1"}) {
    EXPECT_FALSE(check_base_url(url)) << url;
  }
}

TEST(BaseUrl, ARefusedOverrideIsLoggedAndTheBuildSettingIsUsed) {
  kestrune::testing::LogCapture logs;
  EXPECT_EQ(kestrune::api::resolve_base_url("http://api.evil.example"), kestrune::build::api_base_url);
  EXPECT_TRUE(logs.has(spdlog::level::err, "Refusing API base URL from KESTRUNE_API_BASE"));
  EXPECT_EQ(kestrune::api::resolve_base_url("http://127.0.0.1:9/"), "http://127.0.0.1:9");
  EXPECT_EQ(kestrune::api::resolve_base_url(std::nullopt), kestrune::build::api_base_url);
}

}  // namespace
