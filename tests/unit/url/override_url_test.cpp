#include "url/override_url.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace kestrune::url {
namespace {

TEST(OverrideUrl, AllowsHttpsAnywhereAndPlainHttpOnlyOnLoopback) {
  const std::pair<const char*, const char*> accepted[] = {
      {"https://api.kestrune.example", "https://api.kestrune.example"},
      {"https://api.kestrune.example/", "https://api.kestrune.example"},
      {"HTTPS://mirror.example/u", "HTTPS://mirror.example/u"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"http://127.8.9.10:1/base/", "http://127.8.9.10:1/base"},
      {"http://localhost:8787", "http://localhost:8787"},
      {"http://LOCALHOST:8787", "http://LOCALHOST:8787"},
      {"http://[::1]:8787", "http://[::1]:8787"},
  };
  for (const auto& [url, expected] : accepted) {
    auto checked = check_override_url(url);
    ASSERT_TRUE(checked) << url << ": " << checked.error();
    EXPECT_EQ(*checked, expected);
  }
}

TEST(OverrideUrl, RefusesOtherSchemesRemoteHttpUserInfoQueriesAndFragments) {
  for (const char* url :
       {"http://api.kestrune.example", "http://10.0.0.1:80", "http://127.0.0.1.evil.example",
        "http://localhost.evil.example", "http://127.0.0.1@evil.example", "ftp://127.0.0.1", "file:///etc/passwd",
        "not a url", "", "https://", "https://api.example/?x=1", "https://api.example/#x",
        "https://user@mirror.example/u", "https://user:secret@mirror.example/u",
        "https://mirror.example@evil.example/u", "http://user@127.0.0.1:9/u"}) {
    EXPECT_FALSE(check_override_url(url)) << url;
  }
}

}  // namespace
}  // namespace kestrune::url
