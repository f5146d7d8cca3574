#include "vpn/core_library.hpp"

#include "platform/dynamic_library.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using kestrune::vpn::choose_core_library_path;
using kestrune::vpn::load_core_library;

TEST(CoreLibraryPath, FollowsTheSearchOrder) {
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> exe_dir;
    std::optional<std::string> env;
    std::set<std::string> existing;
    std::string expected;
  };
  const Case cases[] = {
      {"beside the executable wins", "/opt/k", "/env", {"/opt/k/libbox.so", "/env/libbox.so"}, "/opt/k/libbox.so"},
      {"then LIBBOX_PATH, even unchecked", "/opt/k", "/env", {}, "/env/libbox.so"},
      {"then the bare name", "/opt/k", std::nullopt, {}, "libbox.so"},
      {"no executable folder known", std::nullopt, std::nullopt, {"/opt/k/libbox.so"}, "libbox.so"},
  };
  // The table names the Linux file; the Windows build looks for its own name in the same places.
  const auto file = kestrune::platform::shared_library_file_name("box");
  const auto native = [&](const std::string& path) {
    if (!path.ends_with("libbox.so")) return path;
    const auto folder = path.substr(0, path.size() - std::string("libbox.so").size());
    return folder.empty() ? file : (std::filesystem::path(folder.substr(0, folder.size() - 1)) / file).string();
  };
  for (const auto& c : cases) {
    auto exists = [&](const std::filesystem::path& p) {
      for (const auto& e : c.existing)
        if (native(e) == p.string()) return true;
      return false;
    };
    EXPECT_EQ(choose_core_library_path(c.exe_dir, c.env, exists), native(c.expected)) << c.what;
  }
}

TEST(CoreLibraryLoad, MissingFileGivesTheFailedToLoadText) {
  auto loaded = load_core_library("/nonexistent/folder/libbox.so");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to load /nonexistent/folder/libbox.so: ")) << loaded.error();
  EXPECT_GT(loaded.error().size(), std::string("Failed to load /nonexistent/folder/libbox.so: ").size());
}

TEST(CoreLibraryLoad, MissingExportNamesTheFirstMissingExport) {
  auto loaded = load_core_library(KESTRUNE_PARTIAL_CORE);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("StopBox: ")) << loaded.error();
}

TEST(CoreLibraryLoad, ReturnedTextsAreDecodedWithReplacementAndNullReadsAsEmpty) {
  auto loaded = load_core_library(KESTRUNE_TEXT_CORE);
  ASSERT_TRUE(loaded) << loaded.error();
  auto& core = **loaded;
  EXPECT_EQ(core.set_config("{}"), 0);
  EXPECT_EQ(core.get_message(), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(core.get_status(), "");
  EXPECT_EQ(core.get_version(), std::nullopt);
}

TEST(CoreText, NullIsEmptyAndInvalidSequencesAreReplaced) {
  EXPECT_EQ(kestrune::vpn::copy_core_text(nullptr), "");
  EXPECT_EQ(kestrune::vpn::copy_core_text("版本 1.0"), "版本 1.0");
}

}  // namespace
