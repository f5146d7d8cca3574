#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune::updater {
namespace {

TEST(ParseManifest, AbsentKeysTakeTheirDefaultsAndUnknownKeysAreIgnored) {
  auto m = parse_manifest(R"({"files":[{"path":"a.dll","hash":"h"}],"extra":{"x":1}})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(*m, (UpdateManifest{"", false, "", "", {FileInfo{"a.dll", "h", 0, 0, ""}}}));
}

TEST(ParseManifest, ReadsEveryField) {
  auto m = parse_manifest(R"({"platform":"windows_x86","mandatory":true,"release_notes":"n","base_url":"b",
    "files":[{"path":"p","hash":"sha256:h","size":18446744073709551615,"compressed_size":5,"compressed_hash":"c"}]})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(*m, (UpdateManifest{
                    "windows_x86", true, "n", "b", {FileInfo{"p", "sha256:h", 18446744073709551615ull, 5, "c"}}}));
}

TEST(ParseManifest, RejectsWhatIsNotAManifest) {
  struct Case {
    const char* body;
    const char* error;  // prefix
  };
  const Case cases[] = {
      {R"({"platform":"x"})", "missing field `files`"},
      {R"({"files":[{"hash":"h"}]})", "missing field `path` in files[0]"},
      {R"({"files":[{"path":"p"}]})", "missing field `hash` in files[0]"},
      {R"({"files":{}})", "invalid type for `files`"},
      {R"({"files":[],"mandatory":"yes"})", "invalid type for `mandatory`"},
      {R"({"files":[{"path":"p","hash":"h","size":-1}]})", "invalid type for `size` in files[0]"},
      {R"({"files":[{"path":"p","hash":"h","size":1.5}]})", "invalid type for `size` in files[0]"},
      {R"({"files":[{"path":"p","hash":"h","compressed_size":18446744073709551616}]})", "invalid type"},
      {R"({"files":[{"path":null,"hash":"h"}]})", "invalid type for `path` in files[0]"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {R"({"files":[{"path":"a","path":"b","hash":"h"}]})", "duplicate field `path`"},
      {R"([1,2])", "invalid type"},
      {"not json", "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    ASSERT_FALSE(m.has_value()) << c.body;
    EXPECT_TRUE(m.error().starts_with(c.error)) << c.body << " -> " << m.error();
  }
}

TEST(PendingTotals, CountsAndSumsOnlyFilesThatNeedUpdating) {
  std::vector<FileStatus> files{
      {{"a", "h", 0, 10, ""}, true}, {{"b", "h", 0, 20, ""}, false}, {{"c", "h", 0, 0xFFFFFFFFull * 4, ""}, true}};
  auto totals = pending_totals(files);
  EXPECT_EQ(totals.file_count, 2u);
  EXPECT_EQ(totals.compressed_bytes, 10 + 0xFFFFFFFFull * 4);
}

TEST(PendingTotals, ASumPastTheLargestSizeStaysAtItInsteadOfWrapping) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::vector<FileStatus> files{{{"a", "h", 0, max - 5, ""}, true}, {{"b", "h", 0, 10, ""}, true}};
  EXPECT_EQ(pending_totals(files).compressed_bytes, max);
}

}  // namespace
}  // namespace kestrune::updater
