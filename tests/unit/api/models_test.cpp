/*
 * Fixes what the model readers accept and reject, and the exact text the request models are
 * written as. The readers are lenient about unknown keys and absent optional ones, but strict
 * about types, ranges, enum codes and repeated keys. Two valid bodies are shared: one is nested
 * into a larger body, the other is copied and damaged in one place at a time. Failures come back
 * as an error value, so the tests check for success before they read fields.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/generated/models/authentication_models.hpp"
#include "api/generated/models/server_models.hpp"
#include "api/generated/models/user_models.hpp"

namespace {

using namespace kestrune::api::models;

// Also pasted in as the login_result of a QR status body, so it must remain a complete JSON
// object.
constexpr const char* login_json =
    R"({"id":7,"username":"demo","access_token":"a","access_token_expire_in":60,"refresh_token":"r"})";

// The starting point for the failing cases further down. It has to stay valid itself, or those
// cases would be rejected for some reason other than the one they test.
const char* profile_json = R"({"id":1,"account_type":0,"username":"demo","email":null,"email_verified":true,
  "mobile":null,"mobile_verified":false,"real_name":null,"avatar_uri":null,
  "vpn":{"plan":3,"plan_expire_in":1700000000,"username":"v","password":"p","status":1,"connection":0,"connection_max":5},
  "restricted":false,"password_set":true})";

TEST(LoginResponseModel, ReadsRequiredAndOptionalKeysAndIgnoresOthers) {
  // One expiry key is missing and the other is null, and both must read as empty. The unknown key
  // holds an array, so skipping has to work for nested values as well.
  auto model = parse_model<LoginResponseModel>(
      R"({"id":7,"username":"demo","access_token":"a","refresh_token":"r","refresh_token_expire_in":null,"extra":[1]})");
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->id, 7);
  EXPECT_EQ(model->access_token, "a");
  EXPECT_FALSE(model->access_token_expire_in);
  EXPECT_FALSE(model->refresh_token_expire_in);
  EXPECT_TRUE(parse_model<LoginResponseModel>(login_json));
}

TEST(StrictReading, RejectsEveryMalformedShape) {
  // The overflow rows sit one step outside the range: 9223372036854775808 for 64 bits, 2147483648
  // and -2147483649 for 32 bits. 7.0 is refused although it is a whole number, because it is
  // written as a float.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":7,"username":"demo","access_token":"a"})", "missing refresh_token"},
      {R"({"id":7,"username":"demo","access_token":"a","refresh_token":"r","id":8})", "repeated key"},
      {R"({"id":7,"username":"demo","access_token":"a","refresh_token":null})", "required key null"},
      {R"({"id":"7","username":"demo","access_token":"a","refresh_token":"r"})", "integer as string"},
      {R"({"id":7.0,"username":"demo","access_token":"a","refresh_token":"r"})", "integer as float"},
      {R"({"id":9223372036854775808,"username":"d","access_token":"a","refresh_token":"r"})", "i64 overflow"},
      {R"({"id":7,"username":"d","access_token":"a","refresh_token":"r","access_token_expire_in":2147483648})",
       "i32 overflow"},
      {R"({"id":7,"username":"d","access_token":"a","refresh_token":"r","access_token_expire_in":-2147483649})",
       "i32 underflow"},
      {R"([1,2])", "not an object"},
      {R"({"id":7,)", "truncated"},
      {"", "empty body"},
  };
  for (const auto& [text, why] : cases) EXPECT_FALSE(parse_model<LoginResponseModel>(text)) << why;
}

TEST(StrictReading, AcceptsTheEdgesOfEachIntegerWidth) {
  // The counterpart to the overflow rows above: the last value inside each limit must be read
  // unchanged.
  auto model = parse_model<LoginResponseModel>(
      R"({"id":-9223372036854775808,"username":"d","access_token":"a","refresh_token":"r",
          "access_token_expire_in":2147483647,"refresh_token_expire_in":-2147483648})");
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->id, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*model->access_token_expire_in, 2147483647);
}

TEST(StrictReading, RejectsARepeatedKeyInANestedObject) {
  // Both copies of the key hold the same value, so it is the repetition itself that is refused,
  // and the check has to reach below the top level.
  auto status = parse_model<QrCodeScanRecordStatusModel>(
      R"({"status":2,"login_result":{"id":1,"id":1,"username":"d","access_token":"a","refresh_token":"r"}})");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("duplicate"), std::string::npos);
}

TEST(JsonErrorMessages, NeverQuoteTheValuesOfTheBody) {
  // The secret is placed differently each time: in a field before the faulty one, in a string that
  // never ends, and in the faulty field itself. The second matters because nlohmann's own parse
  // errors quote the last text they read.
  const char* bodies[] = {
      R"({"id":7,"username":"demo","access_token":"SECRET-TOKEN","refresh_token":5})",
      R"({"id":7,"username":"demo","access_token":"SECRET-TOKEN","refresh_token":"SECRET-TOKEN)",
      R"({"id":"SECRET-TOKEN"})",
  };
  for (const char* body : bodies) {
    auto model = parse_model<LoginResponseModel>(body);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message.find("SECRET"), std::string::npos) << model.error().message;
  }
}

TEST(QrCodeScanRecordStatusModel, AcceptsEachStatusAndClientTypeAndNothingElse) {
  // Doubled braces are fmt's escape for a literal brace, so status 2 gives {"status":2}.
  for (int status : {-1, 0, 1, 2}) {
    EXPECT_TRUE(parse_model<QrCodeScanRecordStatusModel>(fmt::format(R"({{"status":{}}})", status))) << status;
  }
  for (int status : {-2, 3, 10}) {
    EXPECT_FALSE(parse_model<QrCodeScanRecordStatusModel>(fmt::format(R"({{"status":{}}})", status))) << status;
  }
  for (int type : {0, 1, 10, 11, 12, 13, 14, 20, 21, 22}) {
    EXPECT_TRUE(parse_model<QrCodeScanRecordStatusModel>(fmt::format(R"({{"status":0,"client_type":{}}})", type)));
  }
  // These values lie just outside the accepted runs 0 to 1, 10 to 14 and 20 to 22, so treating the
  // codes as one range from 0 to 22 would fail here.
  for (int type : {2, 9, 15, 19, 23, -1}) {
    EXPECT_FALSE(parse_model<QrCodeScanRecordStatusModel>(fmt::format(R"({{"status":0,"client_type":{}}})", type)))
        << type;
  }
}

TEST(QrCodeScanRecordStatusModel, ConfirmedWithoutLoginResultAndWaitingWithoutExpirBothParse) {
  // The reader does not tie the fields together, so code that handles a confirmed status must
  // itself check that login_result is there.
  auto confirmed = parse_model<QrCodeScanRecordStatusModel>(R"({"status":2})");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->status, QrCodeScanStatus::Confirmed);
  EXPECT_FALSE(confirmed->login_result);
  auto waiting = parse_model<QrCodeScanRecordStatusModel>(R"({"status":0})");
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(waiting->expir);
  auto full = parse_model<QrCodeScanRecordStatusModel>(
      fmt::format(R"({{"status":2,"expir":5,"login_result":{}}})", login_json));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->login_result->refresh_token, "r");
}

TEST(ServerV2ListResponseModel, AcceptsARecordWithEveryKeyAbsentAndAnEmptyList) {
  // The first record has no keys and must equal a default ServerV2. In the second, load_percent is
  // written as the integer 3, which is accepted for a floating-point field, unlike a float for an
  // integer field.
  auto list =
      parse_model<ServerV2ListResponseModel>(R"({"servers":[{}, {"id":1,"tier":4,"type":2,"load_percent":3}]})");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->servers.size(), 2u);
  EXPECT_EQ(list->servers[0], ServerV2{});
  EXPECT_EQ(list->servers[1].tier, Plan::Ultimate);
  EXPECT_DOUBLE_EQ(*list->servers[1].load_percent, 3.0);
  auto empty = parse_model<ServerV2ListResponseModel>(R"({"servers":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->servers.empty());
}

TEST(ServerV2ListResponseModel, OneBadRecordFailsTheWholeList) {
  // In the first case a good record comes before the bad one, and the list still fails instead of
  // being returned in part. The tiers 0 and 5 are just outside the codes, and 4294967296 is 2 to
  // the power of 32. The last case shows that "servers" is required, though no key of a record is.
  const char* cases[] = {
      R"({"servers":[{"id":1},{"tier":5}]})",
      R"({"servers":[{"tier":0}]})",
      R"({"servers":[{"type":3}]})",
      R"({"servers":[{"load_percent":"12.5"}]})",
      R"({"servers":[{"port":4294967296}]})",
      R"({"servers":[{"is_customization":1}]})",
      R"({"servers":{}})",
      R"({})",
  };
  for (const char* text : cases) {
    auto list = parse_model<ServerV2ListResponseModel>(text);
    EXPECT_FALSE(list) << text;
  }
  auto tier5 = parse_model<ServerV2ListResponseModel>(R"({"servers":[{"id":1},{"tier":5}]})");
  // The message names the enum that refused the value, which tells where to look without quoting
  // the body.
  EXPECT_NE(tier5.error().message.find("Plan"), std::string::npos) << tier5.error().message;
}

TEST(ProfileResponseModel, AcceptsNullOptionalsAndAbsentOrNullExpiry) {
  auto profile = parse_model<ProfileResponseModel>(profile_json);
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_FALSE(profile->email);
  EXPECT_EQ(profile->vpn.plan, Plan::Plus);
  EXPECT_EQ(*profile->vpn.plan_expire_in, 1700000000);

  auto json = nlohmann::json::parse(profile_json);
  // Order matters: the null version is written out before the key is erased for the absent
  // version.
  json["vpn"]["plan_expire_in"] = nullptr;
  auto with_null = parse_model<ProfileResponseModel>(json.dump());
  json["vpn"].erase("plan_expire_in");
  auto with_absent = parse_model<ProfileResponseModel>(json.dump());
  ASSERT_TRUE(with_null);
  ASSERT_TRUE(with_absent);
  EXPECT_FALSE(with_null->vpn.plan_expire_in);
  EXPECT_FALSE(with_absent->vpn.plan_expire_in);
}

TEST(ProfileResponseModel, FailsWithoutVpnOrWithAnIncompleteVpnOrUnknownCodes) {
  auto base = nlohmann::json::parse(profile_json);
  std::vector<nlohmann::json> cases;
  // Each case is a fresh copy of the valid profile with one edit made through back(), so a
  // rejection can be traced to that edit alone.
  cases.push_back(base);
  cases.back().erase("vpn");
  cases.push_back(base);
  cases.back()["vpn"].erase("connection_max");
  cases.push_back(base);
  cases.back()["vpn"]["status"] = 2;
  cases.push_back(base);
  cases.back()["account_type"] = 2;
  cases.push_back(base);
  cases.back()["vpn"]["plan"] = 0;
  cases.push_back(base);
  // One above the 32-bit signed maximum of 2147483647.
  cases.back()["vpn"]["connection"] = 2147483648LL;
  for (const auto& json : cases) EXPECT_FALSE(parse_model<ProfileResponseModel>(json.dump())) << json.dump();
}

TEST(RequestModels, SerialiseTheirKeysInFieldOrderAndLeaveAbsentOnesOut) {
  // The spaces around the name are kept, so any trimming has to happen before the model is filled.
  // The quote in the password is escaped.
  EXPECT_EQ(to_json(PasswordLoginRequestModel{" demo ", "pa\"ss"}), R"({"username":" demo ","password":"pa\"ss"})");
  EXPECT_EQ(to_json(EmailLoginRequestModel{"a@b.example", "123456", {}, {}, {}}),
            R"({"email":"a@b.example","code":"123456"})");
  EXPECT_EQ(to_json(EmailLoginRequestModel{"a@b.example", "1", 5, 6, "web"}),
            R"({"email":"a@b.example","code":"1","referer_id":5,"agent_id":6,"channel":"web"})");
  // An absent value drops its key entirely and is not written as null. The comparison is with the
  // whole string, so key order counts too.
  EXPECT_EQ(to_json(ChangePasswordRequestModel{"new", std::nullopt}), R"({"password":"new"})");
  EXPECT_EQ(to_json(ChangePasswordRequestModel{"new", "old"}), R"({"password":"new","password_current":"old"})");
  EXPECT_EQ(to_json(LoginRefreshRequestModel{"r"}), R"({"refresh_token":"r"})");
  EXPECT_EQ(to_json(GetUuidStatusRequestModel{"u"}), R"({"uuid":"u"})");
}

}  // namespace
