/*
 * Runs texts through the strict reader and holds the outcome against nlohmann's own parser. The
 * reader returns either the document or an error with its kind and, where it applies, the key, the
 * byte and a detail text. Fixed tables cover size, depth, duplicate keys, the byte-order mark and
 * broken syntax, and integers are read from a parsed document by type. The fuzz test then lets the
 * plain parser decide which outcomes are allowed.
 */
#include "json/strict_json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestrune::strict_json {
namespace {

using nlohmann::json;

// Counts nested containers the way max_depth does: a scalar is 0, an empty array 1, and [[[1]]] 3.
// The is_structured check matters, because iterating over a number or string yields the value
// itself and would recurse without end.
int depth_of(const json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
  }
  return 0;
}

TEST(StrictJson, AcceptsDocumentsWithinTheLimits) {
  struct Case {
    const char* text;
    Limits limits;
  };
  // The limits are inclusive: {"k":"v"} is exactly 9 bytes and passes with max_bytes 9, and depth
  // 0 still lets a bare scalar through.
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", {}},  // the same key in different objects
      {"[[[1]]]", {.max_depth = 3}},
      {R"({"a":[]})", {.max_depth = 2}},
      {"7", {.max_depth = 0}},
      {R"({"k":"v"})", {.max_bytes = 9}},
      {"\xEF\xBB\xBF{}", {}},  // a byte-order mark is skipped unless refused
      {R"("caf\u00e9 \ud83d\ude00")", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text, c.limits);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, json::parse(c.text)) << c.text;
  }
}

TEST(StrictJson, RefusesWhatThePlainParserWouldAcceptOrMangle) {
  struct Case {
    std::string text;
    Limits limits;
    ParseError error;
    std::string key = {};
  };
  // With two duplicates in one object, the one met first is reported.
  const Case cases[] = {
      {R"({"a":1,"a":1})", {}, ParseError::DuplicateKey, "a"},
      {R"({"x":{"b":1,"c":2,"b":3}})", {}, ParseError::DuplicateKey, "b"},
      {R"([{"a":1},{"b":1,"b":2,"c":1,"c":2}])", {}, ParseError::DuplicateKey, "b"},
      {R"({"\u0061":1,"a":2})", {}, ParseError::DuplicateKey, "a"},  // same key after unescaping
      {"[[[1]]]", {.max_depth = 2}, ParseError::TooDeep},
      {R"({"a":{"b":{}}})", {.max_depth = 2}, ParseError::TooDeep},
      {"[]", {.max_depth = 0}, ParseError::TooDeep},
      {std::string(100000, '[') + std::string(100000, ']'), {}, ParseError::TooDeep},
      {R"({"k":"vv"})", {.max_bytes = 9}, ParseError::TooLarge},
      {"\xEF\xBB\xBF{}", {.reject_byte_order_mark = true}, ParseError::ByteOrderMark},
      {"", {}, ParseError::Malformed},
      {"{", {}, ParseError::Malformed},
      {R"({"a":1,})", {}, ParseError::Malformed},
      {"\"\xff\"", {}, ParseError::Malformed},     // not UTF-8
      {R"("\ud800")", {}, ParseError::Malformed},  // a lone surrogate
      {"{} {}", {}, ParseError::Malformed},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text, c.limits);
    // Cut to 40 characters, or a failure of the row with 200000 brackets would flood the output.
    ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.error().error, c.error) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.error().key, c.key) << c.text.substr(0, 40);
  }
}

TEST(StrictJson, MalformedTextSaysWhereTheParserStopped) {
  auto parsed = parse(R"({"a":tru})");
  ASSERT_FALSE(parsed.has_value());
  // The position counts from 1: in {"a":tru} the ninth character is the closing brace, where the
  // parser still wanted an e.
  EXPECT_EQ(parsed.error().byte, 9u);
  EXPECT_NE(parsed.error().detail.find("parse_error"), std::string::npos);
}

TEST(StrictJson, IntegersAreReadAtTheirDeclaredWidth) {
  auto doc =
      json::parse(R"([0, -1, 255, 256, 2147483647, 2147483648, -2147483649, 18446744073709551615, 1.0, "1", true])");
  auto column = [&](auto read) {
    std::vector<bool> ok;
    for (const auto& v : doc) ok.push_back(read(v).has_value());
    return ok;
  };
  using V = std::vector<bool>;
  // Each column follows the order of doc: uint8_t takes 0 and 255 but not -1 or 256. Values out of
  // range are refused, not wrapped, and 1.0, "1" and true do not count as integers at any of the
  // four widths.
  EXPECT_EQ(column(integer_of<std::uint8_t>), (V{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(column(integer_of<std::int32_t>), (V{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(column(integer_of<std::int64_t>), (V{1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(column(integer_of<std::uint64_t>), (V{1, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(integer_of<std::int32_t>(doc[1]), -1);
  EXPECT_EQ(integer_of<std::uint64_t>(doc[7]), 18446744073709551615ull);
}

// Mutated documents against the plain parser as the oracle: whatever the strict reader accepts,
// the plain one reads the same way; whatever the plain one refuses, the strict one refuses as
// malformed; and a refusal of text the plain parser reads names a limit that really was passed.
TEST(StrictJson, BoundedFuzzAgreesWithThePlainParser) {
  // The first seed is already three containers deep, so a single extra bracket can pass max_depth.
  const std::vector<std::string> seeds = {
      R"({"a":1,"b":[true,null,{"c":"d"}],"e":{"f":-2.5}})",
      R"([{"id":1},{"id":2,"name":"x"}])",
      R"({"type":"cmd","id":3,"name":"a.b","args":{}})",
  };
  const std::vector<std::string> fragments = {"{",       "}",       "[",       "]",    ",",    ":",
                                              "\"",      "\"a\":",  "\"id\":", "1",    "-0",   "1e400",
                                              "\\u0000", "\\ud800", "\xff",    "\xc3", "null", " "};
  // A fixed seed, with plain modulo instead of a distribution, gives the same texts on each run,
  // so a failure can be repeated.
  std::mt19937 rng(18);
  const Limits limits{.max_bytes = 96, .max_depth = 3};
  for (int round = 0; round < 5000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The + 1 allows an edit at the very end and keeps the divisor above zero when earlier edits
      // emptied the text.
      const std::size_t at = rng() % (text.size() + 1);
      if (rng() % 2 == 0 && at < text.size())
        text.erase(at, 1 + rng() % 3);
      else
        text.insert(at, fragments[rng() % fragments.size()]);
    }
    auto strict = parse(text, limits);
    auto plain = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (strict) {
      ASSERT_FALSE(plain.is_discarded()) << text;
      ASSERT_EQ(*strict, plain) << text;
      ASSERT_LE(depth_of(*strict), limits.max_depth) << text;
      ASSERT_LE(text.size(), limits.max_bytes) << text;
    } else if (plain.is_discarded()) {
      // Bad syntax outranks depth and duplicates: an unclosed [[[[ has to be Malformed, not
      // TooDeep. Only the size may be reported first.
      ASSERT_TRUE(strict.error().error == ParseError::Malformed || strict.error().error == ParseError::TooLarge)
          << text;
    } else {
      switch (strict.error().error) {
        case ParseError::TooLarge:
          ASSERT_GT(text.size(), limits.max_bytes) << text;
          break;
        case ParseError::TooDeep:
          ASSERT_GT(depth_of(plain), limits.max_depth) << text;
          break;
        case ParseError::DuplicateKey: {
          // dump adds quotes and escapes, so the key is sought as JSON writes it. Should it be
          // absent, npos + 1 wraps to 0 and the second search fails as well.
          const auto quoted = json(strict.error().key).dump();
          ASSERT_NE(text.find(quoted, text.find(quoted) + 1), std::string::npos) << text;
        } break;
        default:
          FAIL() << "refused readable text: " << text;
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::strict_json
