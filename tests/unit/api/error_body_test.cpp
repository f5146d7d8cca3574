/*
 * Checks how the generated error types sort a response body. Parsing settles on a typed
 * alternative if one fits, keeps other JSON as UnknownValue, and gives no value for text that is
 * not complete JSON. The alternatives depend on the endpoint: "[]" is a Status401 for the user
 * profile but an UnknownValue for the server list.
 */
#include <gtest/gtest.h>

#include "api/generated/apis/authentication_api.hpp"
#include "api/generated/apis/server_api.hpp"
#include "api/generated/apis/user_api.hpp"

namespace {

using namespace kestrune::api;
using namespace kestrune::api::models;

TEST(AuthorisedErrorBody, TakesTheFirstAlternativeThatFits) {
  auto empty = apis::ApiUserProfilePostError::parse("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::holds_alternative<Status401>(empty->value));

  // The unknown key "other" does not stop the body from fitting Status400.
  auto problem = apis::ApiUserProfilePostError::parse(R"({"title":"Bad","status":400,"other":1})");
  ASSERT_TRUE(problem);
  ASSERT_TRUE(std::holds_alternative<Status400>(problem->value));
  EXPECT_EQ(*std::get<Status400>(problem->value).value.title, "Bad");

  // Only an empty array is a 401 body; anything else JSON is kept as it is.
  for (const char* body : {"[1]", "\"text\"", "42", R"({"status":"four hundred"})", R"({"a":1,"a":2})"}) {
    auto other = apis::ApiUserChangePasswordPostError::parse(body);
    ASSERT_TRUE(other) << body;
    EXPECT_TRUE(std::holds_alternative<UnknownValue>(other->value)) << body;
  }
}

TEST(PublicErrorBody, HasNoStatusAlternativesAndNothingForNonJson) {
  auto empty = apis::ApiServerServerListPostError::parse("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::holds_alternative<UnknownValue>(empty->value));
  // An empty object fits Status400, so none of that model's keys is required.
  auto problem = apis::ApiAuthenticationPasswordLoginPostError::parse(R"({})");
  ASSERT_TRUE(problem);
  EXPECT_TRUE(std::holds_alternative<Status400>(problem->value));
  for (const char* body : {"", "<html>oops</html>", "{\"a\":", "Internal error"}) {
    EXPECT_FALSE(apis::ApiAuthenticationPasswordLoginPostError::parse(body)) << body;
    EXPECT_FALSE(apis::ApiAuthenticationLogoutPostError::parse(body)) << body;
  }
}

}  // namespace
