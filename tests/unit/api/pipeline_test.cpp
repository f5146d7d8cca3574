/*
 * Exercises both ends of the generated API client without any network. Requests are built from a
 * configuration plus a description of an endpoint, and hand-written responses are read back as a
 * model, an empty success or an error. Content type classification is tested by itself first,
 * because response reading depends on its result. The tests share no state: each one starts from
 * the same populated configuration or from literal responses, and looks headers up through one
 * helper.
 */
#include "api/generated/apis/pipeline.hpp"

#include <gtest/gtest.h>

#include "api/generated/apis/server_api.hpp"
#include "api/generated/apis/user_api.hpp"

namespace {

using namespace kestrune::api;
using namespace kestrune::api::apis;
using ListError = ApiServerServerListPostError;

// Scans the whole list instead of stopping at the first match, so every lookup also fails the test
// when a name occurs twice. Names are compared exactly, which makes the lower-case spelling part
// of what is checked. An absent header gives nullopt, which is distinct from a header with an
// empty value.
std::optional<std::string> header(const HttpRequest& request, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& h : request.headers) {
    if (h.name == name) {
      EXPECT_FALSE(found) << "header sent twice: " << name;
      found = h.value;
    }
  }
  return found;
}

// Fills in the token and the user agent so that a test can reset one of them and see its header
// disappear.
ApiConfiguration configuration() {
  ApiConfiguration c;
  c.base_path = "https://api.example";
  c.user_agent = "KestruneApp/0.6.0 (linux; x86_64)";
  c.web_client.default_headers = {{"accept-language", "ja"}};
  c.bearer_access_token = "tok";
  return c;
}

TEST(ContentTypeClassification, FollowsThePrefixRules) {
  // The last column is the value reported back: leading blanks are dropped, parameters are kept,
  // and a missing header is reported as application/octet-stream. A +json suffix counts as JSON
  // under application/, while text/json is refused.
  const std::tuple<std::optional<std::string>, ContentKind, const char*> cases[] = {
      {"application/json", ContentKind::Json, "application/json"},
      {"  application/problem+json; charset=utf-8", ContentKind::Json, "application/problem+json; charset=utf-8"},
      {"application/vnd.api+json", ContentKind::Json, "application/vnd.api+json"},
      {"text/plain; charset=utf-8", ContentKind::Text, "text/plain; charset=utf-8"},
      {"text/html", ContentKind::Unsupported, "text/html"},
      {"text/json", ContentKind::Unsupported, "text/json"},
      {std::nullopt, ContentKind::Unsupported, "application/octet-stream"},
  };
  for (const auto& [header, kind, value] : cases) {
    auto got = classify_content_type(header);
    EXPECT_EQ(got.kind, kind) << value;
    EXPECT_EQ(got.value, value);
  }
}

TEST(RequestBuilding, BodylessEndpointsSendContentLengthZeroAndNoContentType) {
  // The three parts are the path, the optional JSON body and whether the endpoint wants the token.
  // The configuration does hold a token, so its absence below is due to the false flag.
  auto request = build_request(configuration(), {"/api/server/server_list", std::nullopt, false});
  EXPECT_EQ(request.url, "https://api.example/api/server/server_list");
  EXPECT_EQ(header(request, "content-length"), "0");
  EXPECT_FALSE(header(request, "content-type"));
  EXPECT_FALSE(header(request, "authorization")) << "the server list never sends the token";
  EXPECT_EQ(header(request, "accept-language"), "ja");
  EXPECT_EQ(header(request, "user-agent"), "KestruneApp/0.6.0 (linux; x86_64)");
  EXPECT_TRUE(request.body.empty());
}

TEST(RequestBuilding, AuthorisedEndpointsSendTheBearerTokenOnlyWhenOneIsSet) {
  auto c = configuration();
  auto with = build_request(c, {"/api/user/change_password", R"({"password":"x"})", true});
  EXPECT_EQ(header(with, "authorization"), "Bearer tok");
  EXPECT_EQ(header(with, "content-type"), "application/json");
  // The explicit length is written only for a request without a body.
  EXPECT_FALSE(header(with, "content-length"));
  EXPECT_EQ(with.body, R"({"password":"x"})");
  // The endpoint below still asks for authorisation, so the header can be missing only because no
  // token is set.
  c.bearer_access_token.reset();
  c.user_agent.reset();
  auto without = build_request(c, {"/api/user/profile", std::nullopt, true});
  EXPECT_FALSE(header(without, "authorization"));
  EXPECT_FALSE(header(without, "user-agent"));
}

TEST(ResponseReading, StatusesFrom400To599AreResponseErrorsWithTheRawBody) {
  for (int status : {400, 401, 404, 500, 599}) {
    auto result = read_model<models::ServerV2ListResponseModel, ListError>({status, "text/html", "<b>no</b>"});
    ASSERT_FALSE(result);
    const auto* response = result.error().response();
    ASSERT_NE(response, nullptr) << status;
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->content, "<b>no</b>");
    // The HTML body is kept as raw content, with no typed entity beside it.
    EXPECT_FALSE(response->entity);
  }
  // Anything below 400 is read as a success.
  auto redirect =
      read_model<models::ServerV2ListResponseModel, ListError>({302, "application/json", R"({"servers":[]})"});
  EXPECT_TRUE(redirect);
  // An empty read ignores both the body and the missing content type once the status counts as
  // success.
  EXPECT_TRUE((read_empty<ApiUserChangePasswordPostError>({204, std::nullopt, "whatever"})));
  EXPECT_FALSE((read_empty<ApiUserChangePasswordPostError>({401, "application/json", "[]"})));
}

TEST(ResponseReading, NonJsonSuccessNamesTheContentTypeAndTheModel) {
  auto html = read_model<models::ServerV2ListResponseModel, ListError>({200, "text/html; charset=utf-8", "<html/>"});
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().to_string(),
            "error in json: Received `text/html; charset=utf-8` content type response that cannot be converted to "
            "`models::ServerV2ListResponseModel`");
  // Plain text is a recognised kind, yet it is refused here even though the body would parse as
  // JSON.
  auto text = read_model<models::ProfileResponseModel, ApiUserProfilePostError>({200, "text/plain", "{}"});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(),
            "error in json: Received `text/plain` content type response that cannot be converted to "
            "`models::ProfileResponseModel`");
  // A valid JSON body is not enough: without a content type the fallback name appears in the
  // error.
  auto absent = read_model<models::ServerV2ListResponseModel, ListError>({200, std::nullopt, R"({"servers":[]})"});
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().to_string().find("`application/octet-stream`"), std::string::npos);
}

}  // namespace
