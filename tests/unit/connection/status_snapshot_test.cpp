/*
 * Checks that parse_status turns a complete JSON status into traffic counters and refuses partial
 * or mistyped input; the last counter is the length of the connections array, and unknown keys
 * such as "other" are ignored.
 */
#include <gtest/gtest.h>

#include "connection/status_snapshot.hpp"

namespace {

using namespace kestrune;

TEST(StatusSnapshot, AcceptsOnlyACompleteStatusObject) {
  auto valid = connection::parse_status(
      R"({"uploadTotal":10,"downloadTotal":20,"memory":30,"connections":[{},{}],"other":true})");
  ASSERT_TRUE(valid);
  EXPECT_EQ(*valid, (app::TrafficStats{10, 20, 30, 2}));
  // 9223372036854775808 is one more than a signed 64-bit integer can hold, so it must be refused
  // and not wrap.
  for (const char* bad : {"", "not json", "[]", "null", R"({"uploadTotal":1,"downloadTotal":2,"memory":3})",
                          R"({"uploadTotal":"1","downloadTotal":2,"memory":3,"connections":[]})",
                          R"({"uploadTotal":1,"downloadTotal":2,"memory":-3,"connections":[]})",
                          R"({"uploadTotal":1,"downloadTotal":2,"memory":3,"connections":{}})",
                          R"({"uploadTotal":9223372036854775808,"downloadTotal":2,"memory":3,"connections":[]})"}) {
    EXPECT_FALSE(connection::parse_status(bad)) << bad;
  }
}

}  // namespace
