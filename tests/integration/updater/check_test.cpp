/*
 * Checks how UpdateManager compares an installation with the manifest of a local update service. A
 * check goes through Checking, while the manifest is fetched and parsed, and Comparing, while
 * local files are hashed, and ends as up to date, update available or an error. The tests assert
 * the state as well as the result, because some failures leave the state at the step where they
 * happened. Manual checks report failures; silent ones turn HTTP and connection failures into "no
 * update" and return to Idle. The fixture's service, log and install folder are shared by all
 * checks within one test.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <variant>

#include "updater_fixture.hpp"

namespace kestrune::updater::testing {
namespace {

using Kind = UpdateError::Kind;
namespace us = update_state;

TEST_F(UpdaterTest, ManifestUrlHasOneSlashAndTheUserAgentWhateverTheTrailingSlashes) {
  service_.catalog().publish(tag, {});
  // All three suffixes must give the same URL. The log shows it with its `t` query, while the
  // service records the path alone, once for each check.
  for (std::string suffix : {"", "/", "//"}) {
    auto m = manager(service_.update_url() + suffix);
    auto result = run(m->check_for_updates(false));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(log_.has(spdlog::level::info, "Checking for updates: " + service_.update_url() +
                                                  "/manifest.linux_x86_64.json?t=1700000000"));
  }
  auto requests = service_.catalog().requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r, "/app/pc/update/manifest.linux_x86_64.json");
  for (const auto& ua : service_.catalog().user_agents()) EXPECT_EQ(ua, "Kestrune/0.6.0");
}

TEST_F(UpdaterTest, ManifestWithoutFilesIsAParseErrorAndLeavesTheStateChecking) {
  service_.catalog().set_manifest_body(tag, R"({"platform":"linux_x86_64","mandatory":false})");
  auto m = manager();
  auto result = run(m->check_for_updates(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::ParseError);
  EXPECT_EQ(result.error().display(), "解析错误: missing field `files`");
  // A parse error is returned but not stored: the state stays at Checking, unlike a manual network
  // error, which becomes the Error state.
  EXPECT_EQ(m->state(), UpdateState(us::Checking{}));
}

TEST_F(UpdaterTest, EmptyFileListIsUpToDate) {
  service_.catalog().publish(tag, {});
  auto m = manager();
  auto result = run(m->check_for_updates(false));
  ASSERT_TRUE(result.has_value());
  // The result has two layers: the outer one says that the check worked, the empty inner one that
  // there is nothing to install.
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(m->state(), UpdateState(us::UpToDate{}));
  EXPECT_TRUE(log_.has(spdlog::level::info, "All files are up to date"));
  EXPECT_TRUE(log_.has(spdlog::level::info, "Manifest loaded: platform=linux_x86_64, mandatory=false, files=0"));
}

TEST_F(UpdaterTest, ComparisonMarksChangedAndMissingFilesAndSumsOnlyTheirCompressedSizes) {
  service_.catalog().publish(tag,
                             {{"prefixed.so", "same content"},
                              {"upper.so", "also same"},
                              {"changed.so", "new content"},
                              {"missing/file.dat", "brand new"}},
                             true, "Notes");
  // The first digest gets a `sha256:` prefix, which is accepted, and the second is put in upper
  // case, which is not. The sizes differ in magnitude so that the sum shows which files were
  // counted: 2000 + 30 + 4 = 2034, without the 1000 of the matching file.
  service_.catalog().edit_manifest(tag, [](nlohmann::json& m) {
    m["files"][0]["hash"] = "sha256:" + m["files"][0]["hash"].get<std::string>();
    std::string upper = m["files"][1]["hash"];
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m["files"][1]["hash"] = upper;
    m["files"][0]["compressed_size"] = 1000;
    m["files"][1]["compressed_size"] = 2000;
    m["files"][2]["compressed_size"] = 30;
    m["files"][3]["compressed_size"] = 4;
  });
  write_file(install_ / "prefixed.so", "same content");
  write_file(install_ / "upper.so", "also same");
  write_file(install_ / "changed.so", "old content");

  auto m = manager();
  auto data = check_expecting_update(*m);
  // The data keeps all four entries and marks the outdated ones, while the state counts only those
  // three.
  ASSERT_EQ(data.files.size(), 4u);
  EXPECT_FALSE(data.files[0].needs_update);
  EXPECT_TRUE(data.files[1].needs_update);  // an upper-case digest never matches
  EXPECT_TRUE(data.files[2].needs_update);
  EXPECT_TRUE(data.files[3].needs_update);
  EXPECT_EQ(m->state(), UpdateState(us::UpdateAvailable{true, 3, "Notes", 2034}));
  EXPECT_TRUE(log_.has(spdlog::level::info, "3 files need to be updated (2034 bytes compressed)"));
  EXPECT_TRUE(log_.has(spdlog::level::debug, "File prefixed.so is up to date"));
  EXPECT_TRUE(log_.has(spdlog::level::info, "File missing/file.dat needs download: not found locally"));
  const auto local = demo::sha256_hex("old content").substr(0, 8);
  const auto remote = demo::sha256_hex("new content").substr(0, 8);
  EXPECT_TRUE(log_.has(spdlog::level::info, "File changed.so needs update: hash mismatch (local: " + local +
                                                "..., remote: " + remote + "...)"));
}

TEST_F(UpdaterTest, ShortManifestDigestIsLoggedWhole) {
  service_.catalog().publish(tag, {{"a.so", "x"}});
  // The log shortens digests to 8 characters; this one has only 3 after its prefix and must be
  // shown as it is.
  service_.catalog().edit_manifest(tag, [](nlohmann::json& m) { m["files"][0]["hash"] = "sha256:abc"; });
  write_file(install_ / "a.so", "x");
  auto m = manager();
  check_expecting_update(*m);
  EXPECT_TRUE(log_.has("File a.so needs update: hash mismatch (local: " + demo::sha256_hex("x").substr(0, 8) +
                       "..., remote: abc...)"));
}

TEST_F(UpdaterTest, DirectoryAtAListedPathFailsTheCheckWithTheOpenError) {
  service_.catalog().publish(tag, {{"plugins", "a file upstream"}});
  // A directory in the file's place is not treated as a missing file to download: the check fails
  // and stays in Comparing.
  std::filesystem::create_directories(install_ / "plugins");
  auto m = manager();
  auto result = run(m->check_for_updates(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "IO 错误: 无法打开文件 " + (install_ / "plugins").string() + ": Is a directory");
  EXPECT_EQ(m->state(), UpdateState(us::Comparing{}));
}

// Each of these once hung the check, read outside the installation, or hashed without end.
TEST_F(UpdaterTest, TheCheckReadsOnlyRegularFilesInsideTheInstallation) {
  kestrune::testing::TempDir outside;
  write_file(outside / "lib.so", "outside");
  // Nobody writes to this pipe, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(mkfifo((install_ / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", install_ / "zero");
  std::filesystem::create_symlink(outside.path(), install_ / "ext");
  struct Case {
    std::string path;
    std::string error;
  };
  // The pipe lies inside the installation and fails as an IO error. The other three lead out of
  // it, by a link, by `..` or through a linked folder, and are refused as unsafe paths.
  // `ext/lib.so` looks harmless until the link is resolved.
  const Case cases[] = {
      {"pipe", "IO 错误: 无法打开文件 " + (install_ / "pipe").string() + ": Invalid argument"},
      {"zero", "安装失败: Unsafe file path in manifest: zero"},
      {"../../../../../../dev/zero", "安装失败: Unsafe file path in manifest: ../../../../../../dev/zero"},
      {"ext/lib.so", "安装失败: Unsafe file path in manifest: ext/lib.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    service_.catalog().publish(tag, {{c.path, "upstream"}});
    auto m = manager();
    auto result = run(m->check_for_updates(false));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.error);
  }

  // A link to a regular file inside the installation is read like the file.
  write_file(install_ / "real.so", "same");
  std::filesystem::create_symlink("real.so", install_ / "inner.so");
  service_.catalog().publish(tag, {{"inner.so", "same"}});
  auto m = manager();
  auto result = run(m->check_for_updates(false));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_FALSE(result->has_value()) << "up to date";
}

TEST_F(UpdaterTest, AManifestPastTheSizeCapIsAParseError) {
  // The body is valid JSON, so only its size can fail it: 5 << 20 is 5242880 bytes, against a cap
  // of 4194304.
  service_.catalog().set_manifest_body(tag, R"({"files":[],"release_notes":")" + std::string(5 << 20, 'x') + "\"}");
  auto m = manager();
  auto result = run(m->check_for_updates(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::ParseError);
  EXPECT_NE(result.error().message.find("manifest larger than 4194304 bytes"), std::string::npos)
      << result.error().message;
}

TEST_F(UpdaterTest, UnknownExecutableDirectoryFailsTheCheckInComparing) {
  service_.catalog().publish(tag, {{"a.so", "x"}});
  // The manifest is published and loads normally, so the failure comes from looking up the
  // executable's folder, after the state has moved to Comparing.
  self_->path_error = "No such file or directory";
  auto m = manager();
  auto result = run(m->check_for_updates(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "IO 错误: No such file or directory");
  EXPECT_EQ(m->state(), UpdateState(us::Comparing{}));
}

TEST_F(UpdaterTest, HttpErrorStatusIsAnErrorWhenManualAndNothingWhenSilent) {
  struct Case {
    int status;
    std::string body;
    std::string status_text;
    std::string text;
  };
  // The response body becomes the error text, except for 404, which always reads "Not Found". 599
  // has no standard reason phrase and shows the fallback.
  const Case cases[] = {
      {503, "down for maintenance", "503 Service Unavailable", "down for maintenance"},
      {404, "ignored body", "404 Not Found", "Not Found"},
      {599, "odd", "599 <unknown status code>", "odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service_.catalog().set_faults({.manifest_status = c.status, .manifest_error_body = c.body});
    auto m = manager();

    auto manual = run(m->check_for_updates(false));
    ASSERT_FALSE(manual.has_value());
    const auto message = "HTTP " + c.status_text + ": " + c.text;
    EXPECT_EQ(manual.error(), UpdateError::make(Kind::NetworkError, message));
    EXPECT_EQ(m->state(), UpdateState(us::Error{message}));
    // A manual check hands the HTTP error to its caller without this warning; the silent one logs
    // it instead. The status text differs in each case, so entries from earlier rounds cannot
    // match.
    EXPECT_FALSE(log_.has(spdlog::level::warn, "Update check HTTP error: " + c.status_text));

    auto silent = run(m->check_for_updates(true));
    ASSERT_TRUE(silent.has_value());
    EXPECT_FALSE(silent->has_value());
    EXPECT_EQ(m->state(), UpdateState(us::Idle{}));
    EXPECT_TRUE(log_.has(spdlog::level::warn, "Update check HTTP error: " + c.status_text + " " + c.text));
  }
}

TEST_F(UpdaterTest, UnreachableServiceIsANetworkErrorWhenManualAndIdleWhenSilent) {
  std::string url;
  {
    // The service is destroyed at the end of this block, which leaves a well-formed address that
    // refuses connections.
    demo::UpdateService closed;  // a port that nobody listens on any more
    url = closed.update_url();
  }
  auto m = manager(url);
  auto manual = run(m->check_for_updates(false));
  ASSERT_FALSE(manual.has_value());
  EXPECT_EQ(manual.error().kind, Kind::NetworkError);
  EXPECT_FALSE(manual.error().message.empty());
  EXPECT_EQ(m->state(), UpdateState(us::Error{manual.error().message}));
  // Unlike an HTTP error status, a failed connection is logged as a warning on a manual check too.
  EXPECT_TRUE(log_.has(spdlog::level::warn, "Update check failed: " + manual.error().message));

  auto silent = run(m->check_silently());
  EXPECT_FALSE(silent.has_value());
  EXPECT_EQ(m->state(), UpdateState(us::Idle{}));
}

TEST_F(UpdaterTest, StartupCheckOffersTheUpdateOnlyWhenThereIsOne) {
  service_.catalog().publish(tag, {{"a.so", "new"}, {"b.so", "same"}}, true, "Fixes");
  write_file(install_ / "b.so", "same");
  auto m = manager();
  auto offered = run(run_startup_check(*m));
  ASSERT_TRUE(offered.has_value());
  // One file is outdated, so the state counts 1, while the data still carries both manifest
  // entries.
  EXPECT_EQ(offered->state.file_count, 1u);
  EXPECT_TRUE(offered->state.mandatory);
  EXPECT_EQ(offered->state.release_notes, "Fixes");
  EXPECT_EQ(offered->data.files.size(), 2u);
  EXPECT_TRUE(log_.has(spdlog::level::info, "Update available: 1 files to update (mandatory: true)"));

  service_.catalog().set_manifest_body(tag, "not json");
  // An unreadable manifest looks the same to the startup caller as no update: an empty result.
  // Only the debug entry tells the two apart.
  EXPECT_FALSE(run(run_startup_check(*m)).has_value());
  EXPECT_TRUE(log_.has(spdlog::level::debug, "Silent update check failed: 解析错误: "));
  EXPECT_TRUE(log_.has(spdlog::level::info, "No updates available or check skipped"));
}

}  // namespace
}  // namespace kestrune::updater::testing
