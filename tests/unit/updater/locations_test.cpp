/*
 * Table tests for the functions that build update addresses, check paths from a manifest and
 * choose the update service. The inputs are plain text, and the tests set up neither files nor
 * connections. A path that is not accepted gives false, while an override that is not accepted
 * gives the built-in address without an error.
 */
#include "updater/locations.hpp"

#include <gtest/gtest.h>

#include "updater/installer.hpp"

namespace kestrune::updater {
namespace {

TEST(ManifestUrl, TrailingSlashesCollapseToOne) {
  for (std::string base :
       {"https://u.example/app/pc/update", "https://u.example/app/pc/update/", "https://u.example/app/pc/update//"}) {
    // The number is passed on as the t query value, and the platform becomes part of the file
    // name.
    EXPECT_EQ(manifest_url(base, "windows_x86", 42), "https://u.example/app/pc/update/manifest.windows_x86.json?t=42");
  }
}

TEST(DownloadUrl, PathIsAppendedUnchangedAfterOneSlash) {
  EXPECT_EQ(download_url("https://cdn.example/files/", "core/libbox.dll", 7),
            "https://cdn.example/files/core/libbox.dll.zst?t=7");
  // The space stays as it is: this function does no percent-encoding.
  EXPECT_EQ(download_url("https://cdn.example/files", "a b.dll", 0), "https://cdn.example/files/a b.dll.zst?t=0");
}

TEST(WithExtension, ReplacesTheLastExtensionOrAddsOne) {
  struct Case {
    const char* path;
    const char* ext;
    const char* expected;
  };
  // The new extension is given without its dot and may itself contain one. Only the last extension
  // of the file name is replaced, and the folder part is kept.
  const Case cases[] = {
      {"kestrune.exe", "zst.tmp", "kestrune.zst.tmp"}, {"bin/core.dll", "zst.tmp", "bin/core.zst.tmp"},
      {"README", "zst.tmp", "README.zst.tmp"},         {"bin/core.dll", "tmp", "bin/core.tmp"},
      {"core/libbox.dll", "bak", "core/libbox.bak"},   {"kestrune", "bak", "kestrune.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_extension(c.path, c.ext), std::filesystem::path(c.expected)) << c.path;
}

TEST(SafeRelativePath, OnlyPlainRelativePathsAreAccepted) {
  // Two dots matter only as a whole path part, so "..data/x" and "a..b" pass. A backslash
  // separates parts just like a slash, and a single dot is allowed between other parts.
  for (const char* ok : {"kestrune", "core/libbox.so", "a/./b.dll", "dir\\file.dll", "..data/x", "a..b"}) {
    EXPECT_TRUE(is_safe_relative_path(ok)) << ok;
  }
  // "a/../b" is refused although it would resolve to b, so the check needs no resolving. "C:x.dll"
  // is relative to a drive's current folder, and "dir/" names no file.
  for (const char* bad : {"", "/etc/passwd", "\\\\server\\share\\x", "C:\\x.dll", "C:x.dll", "..", "../x", "a/../../x",
                          "a/../b", "a\\..\\b", ".", "./", "dir/"}) {
    EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
  }
  // The explicit size keeps the NUL in the view; system calls that take C strings would see only
  // "a".
  EXPECT_FALSE(is_safe_relative_path(std::string_view("a\0b", 3)));
}

TEST(ExecutableEntry, ExeSuffixIsCaseSensitiveAndKestruneIsExact) {
  EXPECT_TRUE(is_executable_entry("kestrune"));
  EXPECT_TRUE(is_executable_entry("kestrune.exe"));
  EXPECT_TRUE(is_executable_entry("tools/agent.exe"));
  EXPECT_FALSE(is_executable_entry("kestrune.EXE"));
  // The bare name must be the whole path, while the .exe suffix counts in any folder.
  EXPECT_FALSE(is_executable_entry("bin/kestrune"));
  EXPECT_FALSE(is_executable_entry("kestrune.exe.config"));
}

TEST(HttpStatusText, NumberAndReasonPhrase) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  // A code without a known phrase still keeps its number.
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

TEST(UpdateUrl, OverrideMustBeHttpsOrLoopbackHttp) {
  const std::string build = "https://update.example/app/pc/update";
  struct Case {
    std::optional<std::string_view> override_url;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, build},
      {"", build},
      {"https://mirror.example/u", "https://mirror.example/u"},
      {"http://127.0.0.1:8080/app/pc/update", "http://127.0.0.1:8080/app/pc/update"},
      {"http://127.3.4.5/u", "http://127.3.4.5/u"},
      {"http://localhost:9/u", "http://localhost:9/u"},
      {"http://[::1]:9/u", "http://[::1]:9/u"},
      {"http://update.example/u", build},
      {"http://127.0.0.1.evil.example/u", build},
      {"http://user@evil.example/u", build},
      {"https://user@mirror.example/u", build},  // user info is refused even over https
      {"https://mirror.example/u?channel=beta", build},
      {"ftp://127.0.0.1/u", build},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_update_url(build, c.override_url), c.expected) << c.override_url.value_or("<none>");
  }
}

}  // namespace
}  // namespace kestrune::updater
