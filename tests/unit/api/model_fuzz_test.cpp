// Random and mutated bodies through every model reader: under the sanitizers this finds
// crashes, leaks and undefined behaviour; the readers may only ever answer with a Json error.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "api/generated/apis/authentication_api.hpp"
#include "api/generated/apis/user_api.hpp"
#include "api/generated/models/authentication_models.hpp"
#include "api/generated/models/server_models.hpp"
#include "api/generated/models/user_models.hpp"

namespace {

using namespace kestrune::api::models;

// Mostly complete bodies, so that a small edit still leaves enough structure to get past the JSON
// syntax and into the reading of single fields.
const std::vector<std::string> seeds = {
    R"({"id":7,"username":"demo","access_token":"a","access_token_expire_in":60,"refresh_token":"r"})",
    R"({"resend":60,"expire_in":600})",
    R"({"uuid":"u","url":"kestrune://x"})",
    R"({"status":2,"expir":5,"login_result":{"id":1,"username":"d","access_token":"a","refresh_token":"r"},"client_type":10})",
    R"({"servers":[{"id":1,"type":1,"tier":3,"name":"Tokyo","load_percent":12.5,"ip":"127.0.0.11","port":443},{}]})",
    R"({"id":1,"account_type":0,"username":"d","email":null,"email_verified":true,"mobile_verified":false,
        "vpn":{"plan":3,"plan_expire_in":1,"username":"v","password":"p","status":1,"connection":0,"connection_max":5},
        "restricted":false,"password_set":true})",
    R"({"type":"t","title":"Bad","status":400,"detail":"d","instance":"/x"})",
    "[]",
};

const std::vector<std::string> fragments = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\u0000",
    "\\ud800",
    "null",
    "true",
    "-0",
    "1e400",
    "-9223372036854775809",
    "18446744073709551616",
    "2147483648",
    "\"id\"",
    "\"servers\"",
    "\"status\"",
    "\"vpn\"",
    "\xff",
    "\xc3",
    "0.5",
};

// Joins 0 to 30 pieces with no regard for syntax; 0 pieces gives the empty body.
std::string random_body(std::mt19937& rng) {
  std::string out;
  const int parts = std::uniform_int_distribution<int>(0, 30)(rng);
  for (int i = 0; i < parts; ++i) out += fragments[rng() % fragments.size()];
  return out;
}

std::string mutate(std::string text, std::mt19937& rng) {
  const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
  // An erase can leave the text empty, and the modulo by its size below would then divide by zero,
  // so the loop stops early.
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0:
        text[at] = static_cast<char>(rng() % 256);
        break;
      case 1:
        text.erase(at, 1 + rng() % 8);
        break;
      case 2:
        text.insert(at, fragments[rng() % fragments.size()]);
        break;
      default:
        // Repeats a stretch of the text inside itself, which can produce duplicate keys. substr
        // makes its own string first, so the insert does not read from the text it is shifting.
        text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 16));
        break;
    }
  }
  return text;
}

template <typename Model>
void expect_json_error_or_value(const std::string& body) {
  // A mutated body may still be valid, so success is accepted too. A failure must at least carry a
  // message.
  auto result = parse_model<Model>(body);
  if (!result) {
    EXPECT_FALSE(result.error().message.empty()) << body;
  }
}

// Every body goes to every reader, whichever model it was made for. The results of the two error
// parsers are ignored, as here it only matters that they return.
void feed(const std::string& body) {
  expect_json_error_or_value<LoginResponseModel>(body);
  expect_json_error_or_value<EmailLoginSendCodeResponseModel>(body);
  expect_json_error_or_value<QrCodeScanRecordUuidModel>(body);
  expect_json_error_or_value<QrCodeScanRecordStatusModel>(body);
  expect_json_error_or_value<ServerV2ListResponseModel>(body);
  expect_json_error_or_value<ProfileResponseModel>(body);
  (void)kestrune::api::apis::ApiUserProfilePostError::parse(body);
  (void)kestrune::api::apis::ApiAuthenticationPasswordLoginPostError::parse(body);
}

TEST(ModelFuzz, RandomAndMutatedBodiesOnlyEverGiveJsonErrors) {
  // The fixed seed gives the same bodies on each run of the same build, so a failure can be
  // repeated.
  std::mt19937 rng(20261214);
  for (int i = 0; i < 2000; ++i) {
    // Two out of three rounds mutate a seed: i = 0 is random, 1 and 2 are mutated, 3 is random
    // again.
    const bool from_seed = i % 3 != 0;
    feed(from_seed ? mutate(seeds[rng() % seeds.size()], rng) : random_body(rng));
  }
  // Deep nesting must not exhaust the stack.
  feed(std::string(20000, '[') + std::string(20000, ']'));
  // Puts the nesting under a key the server list reader knows, so its own handling of the value is
  // reached as well as the top level.
  feed(R"({"servers":)" + std::string(20000, '[') + std::string(20000, ']') + "}");
}

}  // namespace
