/*
 * Checks the suggestions for a mistyped server name: close_names compares the typed text with a
 * list and returns the near ones, closest first and no more than the given limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/close_names.hpp"

namespace {

using kestrune::control::close_names;

const std::vector<std::string> servers{"Tokyo 1", "Tokyo 2",     "Osaka 1",  "Singapore 1", "Singapore 2",
                                       "Seoul 1", "Hong Kong 1", "London 1", "Frankfurt 1", "Los Angeles 1"};

TEST(CloseNames, FindsWhatAMistypedNameMeant) {
  struct Case {
    std::string typed;
    std::vector<std::string> expected;
  };
  // "Mars 1" shares its number with many servers and still finds nothing, so a common digit alone
  // is no match.
  const std::vector<Case> cases{
      {"singapur", {"Singapore 1", "Singapore 2"}},
      {"tokio", {"Tokyo 1", "Tokyo 2"}},
      {"Tokyo", {"Tokyo 1", "Tokyo 2"}},
      {"hongkong 1", {"Hong Kong 1"}},
      {"london 2", {"London 1"}},
      {"Mars 1", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(close_names(c.typed, servers), c.expected) << c.typed;
}

TEST(CloseNames, ClosestComeFirstAndTheListIsBounded) {
  auto names = close_names("o", servers, 3);
  EXPECT_EQ(names.size(), 3u);
  // Both candidates are one edit away from "Tokyo 2", so edit distance with list order as the
  // tie-break would wrongly put "Tokyo 1" first.
  EXPECT_EQ(close_names("Tokyo 2", {"Tokyo 1", "Tokyo 2x"}).front(), "Tokyo 2x");
}

}  // namespace
