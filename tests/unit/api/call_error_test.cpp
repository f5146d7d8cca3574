#include "api/call_error.hpp"

#include <gtest/gtest.h>

#include "api/api_error.hpp"
#include "api/generated/apis/server_api.hpp"

namespace {

using namespace kestrune::api;
using ListError = ApiCallError<apis::ApiServerServerListPostError>;

TEST(StatusText, ShowsTheNumberAndItsStandardReasonPhrase) {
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
  EXPECT_EQ((ListError{ResponseContent<apis::ApiServerServerListPostError>{401, "[]", std::nullopt}}.to_string()),
            "error in response: status code 401 Unauthorized");
  EXPECT_EQ(ListError{IoError{"disk full"}}.to_string(), "error in IO: disk full");
  EXPECT_EQ(ListError{TransportError{"Connection refused"}}.to_string(), "error in http: Connection refused");
  EXPECT_EQ(ListError{kestrune::api::models::JsonError{"missing field `servers`"}}.to_string(),
            "error in json: missing field `servers`");
}

TEST(IsTokenError, LooksFor401ExpiredOrUnauthorizedCaseSensitively) {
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

TEST(ApiErrorText, HasFixedDisplayAndDebugNames) {
  EXPECT_EQ(to_string(ApiError::Network), "Network error");
  EXPECT_EQ(to_string(ApiError::Auth), "Authentication failed");
  EXPECT_EQ(to_string(ApiError::Server), "Server error");
  EXPECT_EQ(to_string(ApiError::TokenExpired), "Token expired");
  EXPECT_EQ(debug_name(ApiError::TokenExpired), "TokenExpired");
  EXPECT_EQ(debug_name(ApiError::Network), "Network");
  EXPECT_EQ(static_cast<int>(ApiError::TokenExpired), 3);
  EXPECT_EQ(sizeof(ApiError), 1u);
}

}  // namespace
