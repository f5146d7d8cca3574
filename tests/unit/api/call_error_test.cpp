/*
 * Pins how a failed API call is put into words and what it says about the sign-in. The text tests
 * fix exact strings, while the refusal table shows that the decision to distrust a token rests on
 * the kind of failure and the status, not on the wording. The last test fixes the names, one
 * numeric value and the size of the ApiError enum.
 */
#include "api/call_error.hpp"

#include <gtest/gtest.h>

#include "api/api_error.hpp"
#include "api/generated/apis/server_api.hpp"

namespace {

using namespace kestrune::api;
using ListError = ApiCallError<apis::ApiServerServerListPostError>;

TEST(StatusText, ShowsTheNumberAndItsStandardReasonPhrase) {
  // 599 and 452 have no standard phrase, so they fall back to the placeholder but still show their
  // number.
  const std::pair<int, const char*> cases[] = {
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {203, "203 Non-Authoritative Information"},
      {599, "599 <unknown status code>"},
      {452, "452 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text) << status;
}

TEST(ApiCallErrorText, NamesTheLayerAndTheDetail) {
  // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
  // inside the braces. The body "[]" does not show up in the text, only the status does.
  EXPECT_EQ((ListError{ResponseContent<apis::ApiServerServerListPostError>{401, "[]", std::nullopt}}.to_string()),
            "error in response: status code 401 Unauthorized");
  EXPECT_EQ(ListError{IoError{"disk full"}}.to_string(), "error in IO: disk full");
  EXPECT_EQ(ListError{TransportError{"Connection refused"}}.to_string(), "error in http: Connection refused");
  EXPECT_EQ(ListError{kestrune::api::models::JsonError{"missing field `servers`"}}.to_string(),
            "error in json: missing field `servers`");
}

TEST(IsTokenError, LooksFor401ExpiredOrUnauthorizedCaseSensitively) {
  // The search is for bare substrings, so a certificate problem counts as a token error just
  // because it contains "expired".
  const std::pair<const char*, bool> cases[] = {
      {"error in response: status code 401 Unauthorized", true},
      {"error in http: SSL certificate problem: certificate has expired", true},
      {"Unauthorized", true},
      {"error in response: status code 403 Forbidden", false},
      {"error in response: status code 500 Internal Server Error", false},
      {"EXPIRED", false},
      {"unauthorized", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_token_error(text), expected) << text;
}

TEST(ApiCallErrorRefusal, OnlyTheServicesOwnAnswerRefusesTheToken) {
  using Answer = ResponseContent<apis::ApiServerServerListPostError>;
  // Both questions are put to the same error. The answers differ only for 400, which refuses a
  // renewal but not an access token.
  struct Case {
    const char* what;
    ListError error;
    bool refuses_token;
    bool refuses_renewal;
  };
  // Several rows carry misleading text on purpose: port 14010 and 4012 ms both contain the digits
  // 401, and the 500 body holds all three words that is_token_error looks for. None of them may
  // count as a refusal.
  const Case cases[] = {
      {"401", {Answer{401, "[]", std::nullopt}}, true, true},
      {"403", {Answer{403, "[]", std::nullopt}}, true, true},
      {"400", {Answer{400, "{}", std::nullopt}}, false, true},
      {"408", {Answer{408, "", std::nullopt}}, false, false},
      {"429", {Answer{429, "", std::nullopt}}, false, false},
      {"500", {Answer{500, "expired 401 Unauthorized", std::nullopt}}, false, false},
      {"refused connection", {TransportError{"Failed to connect to 127.0.0.1 port 14010 after 0 ms"}}, false, false},
      {"body cut at byte 401", {TransportError{"transfer closed with 401 bytes remaining to read"}}, false, false},
      {"parse of a cut body", {kestrune::api::models::JsonError{"unexpected end of input at byte 401"}}, false, false},
      {"slow transfer", {TransportError{"Operation timed out after 4012 ms with 0 bytes received"}}, false, false},
      {"wrong clock", {TransportError{"SSL certificate problem: certificate has expired"}}, false, false},
      {"io", {IoError{"Unauthorized write, 401 expired"}}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.refuses_token(), c.refuses_token) << c.what;
    EXPECT_EQ(c.error.refuses_renewal(), c.refuses_renewal) << c.what;
  }
}

TEST(ApiErrorText, HasFixedDisplayAndDebugNames) {
  EXPECT_EQ(to_string(ApiError::Network), "Network error");
  EXPECT_EQ(to_string(ApiError::Auth), "Authentication failed");
  EXPECT_EQ(to_string(ApiError::Server), "Server error");
  EXPECT_EQ(to_string(ApiError::TokenExpired), "Token expired");
  EXPECT_EQ(debug_name(ApiError::TokenExpired), "TokenExpired");
  EXPECT_EQ(debug_name(ApiError::Network), "Network");
  // Reordering the enumerators would change this value.
  EXPECT_EQ(static_cast<int>(ApiError::TokenExpired), 3);
  EXPECT_EQ(sizeof(ApiError), 1u);
}

}  // namespace
