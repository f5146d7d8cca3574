/*
 * Drives the update manager end to end against a demo service on loopback and checks what lands in
 * the install folder, which states are reported and what is logged. The usual path is to publish a
 * catalog, seed old files, build a manager, run a check and hand its data to install(); a few
 * tests build that data by hand to get past the check. Faults come from the service's catalog,
 * from the platform fakes, and from FileOps subclasses that break one copy or rename. Such a
 * subclass must be assigned to files_ before manager() is called, because the manager takes the
 * pointer at that moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "updater_fixture.hpp"

namespace kestrune::updater::testing {
namespace {

using Kind = UpdateError::Kind;
namespace us = update_state;
namespace fs = std::filesystem;

// Keeps the order of delivery, so front() and back() of the result are the first and last progress
// reports. A run without any Downloading state gives an empty vector.
std::vector<us::Downloading> downloading(const std::vector<UpdateState>& messages) {
  std::vector<us::Downloading> out;
  for (const auto& m : messages) {
    if (auto d = std::get_if<us::Downloading>(&m)) out.push_back(*d);
  }
  return out;
}

// Deterministic: the same n and seed give the same bytes, so a test can rebuild the content for a
// comparison instead of keeping it. The unsigned arithmetic wraps around, which is well defined.
std::string big_content(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // A value of x >> 16 that divides by 7 yields a raw byte from the bits above the lowest eight;
    // any other yields one of four letters. With x >> 16 equal to 14 the byte is raw; with 40 the
    // remainder is 5 and x >> 20 is 2, which gives 'c'.
    c = static_cast<char>((x >> 16) % 7 == 0 ? x >> 8 : 'a' + (x >> 20) % 4);  // compressible, not trivial
  }
  return s;
}

TEST_F(UpdaterTest, UpdateReplacesChangedFilesAndTheRunningExecutableThenCompletes) {
  const auto core = big_content(300 * 1024, 1);
  service_.catalog().publish(tag, {{"kestrune", "new executable"},
                                   {"core/libbox.so", core},
                                   {"tools/agent.exe", "new agent"},
                                   {"unchanged.txt", "same"}});
  write_file(install_ / "kestrune", "old executable");
  write_file(install_ / "tools/agent.exe", "old agent");
  write_file(install_ / "unchanged.txt", "same");
  auto m = manager();
  auto data = check_expecting_update(*m);

  auto run_result = install(*m, data);
  ASSERT_TRUE(run_result.result.has_value()) << run_result.result.error().display();

  EXPECT_EQ(read_file(install_ / "core/libbox.so"), core);
  EXPECT_EQ(read_file(install_ / "tools/agent.exe"), "new agent");
  EXPECT_EQ(read_file(install_ / "kestrune"), "new executable");
  ASSERT_EQ(self_->replaced_with.size(), 1u);  // the running executable never by copy
  EXPECT_EQ(self_->replaced_with[0].filename(), "kestrune");
  EXPECT_FALSE(fs::exists(install_ / "tools/agent.bak"));
  EXPECT_FALSE(fs::exists(install_ / "kestrune.bak"));
  EXPECT_TRUE(temp_root_is_empty());
  // Three requests for four published files: unchanged.txt already has the published content, so
  // it is not fetched.
  EXPECT_EQ(file_requests().size(), 3u);

  const auto& messages = run_result.messages;
  // Three files with at least one progress report each, plus Installing and Completed, make five.
  ASSERT_GE(messages.size(), 5u);
  EXPECT_EQ(messages[messages.size() - 2], UpdateState(us::Installing{}));
  EXPECT_EQ(messages.back(), UpdateState(us::Completed{}));
  auto progress = downloading(messages);
  ASSERT_FALSE(progress.empty());
  // current counts from 1. Files are fetched in the order they were published, so kestrune is
  // downloaded first although it is installed last.
  EXPECT_EQ(progress.front().current, 1u);
  EXPECT_EQ(progress.front().total, 3u);
  EXPECT_EQ(progress.front().current_file, "kestrune");
  EXPECT_EQ(progress.back().current, 3u);
  EXPECT_EQ(progress.back().current_file, "tools/agent.exe");
  EXPECT_FLOAT_EQ(progress.back().progress, 100.0f);

  // Regular files go in before any executable, and the running one last: it alone cannot be
  // put back once replaced.
  auto lines = log_.lines();
  // Gives the index of the first line with exactly this text, or lines.size() when there is none.
  // A missing line on the left of EXPECT_LT therefore fails the comparison, since no index is
  // greater than lines.size().
  auto position = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.text == text; }) - lines.begin();
  };
  EXPECT_LT(position("Installed: core/libbox.so"), position("Installed: tools/agent.exe"));
  EXPECT_LT(position("Installed: tools/agent.exe"), position("Replacing current executable: kestrune"));
  EXPECT_TRUE(log_.has(spdlog::level::info, "Executable replaced successfully"));
  EXPECT_TRUE(log_.has(spdlog::level::info, "Update installed successfully"));
  EXPECT_TRUE(log_.has(spdlog::level::info, "Downloading 3 files"));
  EXPECT_TRUE(log_.has(spdlog::level::info, "Downloaded and decompressed: kestrune ("));
}

TEST_F(UpdaterTest, ProgressWithoutDeclaredLengthUsesTheManifestSizeAndStaysZeroWithoutIt) {
  const auto content = big_content(200 * 1024, 2);
  // Without a declared length the percentage can only come from the manifest, and small chunks
  // make the first file arrive in several reports.
  service_.catalog().set_faults({.no_content_length = true, .chunk_size = 4096});
  service_.catalog().publish(tag, {{"a.bin", content}, {"b.bin", content + "b"}});
  // Takes the size away from b.bin alone, so one run covers both the case with a known total and
  // the case without.
  service_.catalog().edit_manifest(tag, [](nlohmann::json& m) { m["files"][1]["compressed_size"] = 0; });
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_TRUE(run_result.result.has_value()) << run_result.result.error().display();

  auto progress = downloading(run_result.messages);
  std::vector<float> first, second;
  // The conditional picks the vector itself, so each report goes to the list of its own file;
  // current is 1 for a.bin and 2 for b.bin.
  for (const auto& p : progress) (p.current == 1 ? first : second).push_back(p.progress);
  ASSERT_GT(first.size(), 1u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_GT(first.front(), 0.0f);
  EXPECT_FLOAT_EQ(first.back(), 100.0f);
  ASSERT_FALSE(second.empty());
  // With neither a length nor a manifest size there is no total to divide by, so the progress has
  // to stay at exactly zero rather than become infinite or not a number.
  for (float p : second) EXPECT_EQ(p, 0.0f);
}

TEST_F(UpdaterTest, ProgressReachesTheAppThreadWhileASlowDownloadIsStillRunning) {
  service_.catalog().set_faults({.chunk_delay = std::chrono::milliseconds(40), .chunk_size = 8 * 1024});
  service_.catalog().publish(tag, {{"slow.bin", big_content(256 * 1024, 4)}});
  auto m = manager();
  auto data = check_expecting_update(*m);
  const auto app_thread = std::this_thread::get_id();
  std::vector<std::chrono::steady_clock::time_point> seen;
  bool on_app_thread = true;
  auto result = run(m->download_and_install(data, [&](const UpdateState& s) {
    // run() drives the app context on this thread, so a report from a pool thread would show up
    // here as a different id. The flag is only ever and-ed, so one wrong delivery is enough to
    // leave it false.
    on_app_thread = on_app_thread && std::this_thread::get_id() == app_thread;
    if (std::holds_alternative<us::Downloading>(s)) seen.push_back(std::chrono::steady_clock::now());
  }));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(on_app_thread);
  ASSERT_GT(seen.size(), 2u);
  // Delivered as the chunks arrive, not in one burst at the end.
  EXPECT_GE(seen.back() - seen.front(), std::chrono::milliseconds(100));
}

TEST_F(UpdaterTest, AStalledDownloadIsGivenUpWhileASlowOneFinishes) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    milliseconds chunk_delay;
    bool completes;
  };
  // The stall time lies between the two delays below: 150 ms between chunks stays under 1000 ms
  // and must finish, while 2500 ms exceeds it and must be given up. Changing one of these three
  // numbers means keeping that order.
  const TransferLimits limits{.connect_timeout = milliseconds(2000), .stall_time = milliseconds(1000), .min_speed = 1};
  for (auto c : {Case{"slow chunks", milliseconds(150), true}, Case{"stalled server", milliseconds(2500), false}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own service, so the faults of one cannot leak into the next. The install
    // folder is shared, which is why lib.so is written back to "old" in every round.
    demo::UpdateService service;
    service.catalog().set_faults({.chunk_delay = c.chunk_delay, .chunk_size = 16 * 1024});
    service.catalog().publish(tag, {{"lib.so", big_content(48 * 1024, 5)}});
    write_file(install_ / "lib.so", "old");
    auto m = manager(service.update_url(), limits);
    auto run_result = install(*m, check_expecting_update(*m));
    EXPECT_TRUE(temp_root_is_empty());
    if (c.completes) {
      ASSERT_TRUE(run_result.result.has_value()) << run_result.result.error().display();
      // Size and seed must match the published content above, since the expected bytes are
      // generated again here.
      EXPECT_EQ(read_file(install_ / "lib.so"), big_content(48 * 1024, 5));
      continue;
    }
    ASSERT_FALSE(run_result.result.has_value());
    EXPECT_EQ(run_result.result.error().kind, Kind::DownloadError);
    EXPECT_NE(run_result.result.error().message.find("too slow"), std::string::npos)
        << run_result.result.error().message;
    EXPECT_EQ(read_file(install_ / "lib.so"), "old");
  }
}

TEST_F(UpdaterTest, NotFoundOnTheSecondOfThreeFilesInstallsNothing) {
  // The count starts at 1, so the failure hits b.dll, after a.dll has been downloaded in full.
  service_.catalog().set_faults({.not_found_file = 2});
  service_.catalog().publish(tag, {{"a.dll", "A"}, {"b.dll", "B"}, {"c.dll", "C"}});
  write_file(install_ / "a.dll", "old A");
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_FALSE(run_result.result.has_value());
  // The text before the colon is the error kind in Chinese, "download failed"; the rest combines
  // the HTTP status, the reason sent by the server and the file's path.
  EXPECT_EQ(run_result.result.error().display(), "下载失败: HTTP 404 Not Found: object not found for b.dll");
  EXPECT_EQ(read_file(install_ / "a.dll"), "old A");
  EXPECT_FALSE(fs::exists(install_ / "b.dll"));
  // One request for a.dll and one for b.dll: the first failure ends the run, so c.dll is never
  // asked for.
  EXPECT_EQ(file_requests().size(), 2u);
  EXPECT_TRUE(temp_root_is_empty());  // the verified first file went with the working directory
  // No Installing state may appear, because installation starts only once all the files are
  // downloaded and verified.
  for (const auto& msg : run_result.messages) {
    EXPECT_TRUE(std::holds_alternative<us::Downloading>(msg));
  }
}

TEST_F(UpdaterTest, BadDownloadsFailWithTheirErrorsAndTouchNothing) {
  struct Case {
    const char* name;
    demo::UpdateFaults faults;
    // An empty function means the manifest is served as published; the loop tests for that before
    // calling edit_manifest.
    std::function<void(nlohmann::json&)> edit;
    Kind kind;
    // An empty prefix matches every message, so those cases check only the kind.
    std::string message_prefix;
  };
  // The digests are checked at two stages. An empty or wrong compressed digest must fail on the
  // bytes as received, and an empty one must not count as "nothing to check". With only the
  // uncompressed digest changed, the first check passes and the mismatch appears after
  // decompression. Truncated data has to surface as a decompression error, not as a hash mismatch.
  const Case cases[] = {
      {"empty compressed digest",
       {},
       [](nlohmann::json& m) { m["files"][0]["compressed_hash"] = ""; },
       Kind::HashMismatch,
       ""},
      {"wrong digests", {.wrong_digests = true}, {}, Kind::HashMismatch, ""},
      {"wrong uncompressed digest",
       {},
       [](nlohmann::json& m) { m["files"][0]["hash"] = demo::sha256_hex("something else"); },
       Kind::HashMismatch,
       ""},
      {"truncated zstd", {.truncated_zstd = true}, {}, Kind::IoError, "Decompression error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    demo::UpdateService service;
    service.catalog().set_faults(c.faults);
    service.catalog().publish(tag, {{"lib.so", big_content(100 * 1024, 3)}});
    if (c.edit) service.catalog().edit_manifest(tag, c.edit);
    write_file(install_ / "lib.so", "old");
    auto m = manager(service.update_url());
    auto run_result = install(*m, check_expecting_update(*m));
    ASSERT_FALSE(run_result.result.has_value());
    EXPECT_EQ(run_result.result.error().kind, c.kind) << run_result.result.error().display();
    EXPECT_TRUE(run_result.result.error().message.starts_with(c.message_prefix));
    EXPECT_EQ(read_file(install_ / "lib.so"), "old");
    EXPECT_TRUE(temp_root_is_empty());
  }
}

TEST_F(UpdaterTest, DownloadsStopAtTheirDeclaredSizeBeforeAnyDigestCheck) {
  struct Case {
    const char* what;
    demo::UpdateFaults faults;
    Kind kind;
    std::string error;
  };
  const auto content = big_content(100 * 1024, 5);
  // The limit on the transfer is the compressed size, so it is computed here with the demo's own
  // compressor to predict the number in the error message.
  const auto declared = demo::zstd_compress(content).size();
  // Two limits are covered. The transfer stops at the compressed size, both when the server
  // declares a length and when it does not, so the received bytes themselves have to be counted.
  // The decompressor stops at the uncompressed size, here 100 * 1024 = 102400 bytes, so a small
  // download cannot expand without bound.
  const Case cases[] = {
      {"longer than declared",
       {.extra_bytes = 1 << 20},
       Kind::DownloadError,
       fmt::format("lib.so is larger than its declared {} bytes", declared)},
      {"longer, without a length",
       {.no_content_length = true, .chunk_size = 4096, .extra_bytes = 1 << 20},
       Kind::DownloadError,
       fmt::format("lib.so is larger than its declared {} bytes", declared)},
      {"zstd bomb",
       {.zstd_bomb = true},
       Kind::IoError,
       fmt::format("Decompression error: output larger than its declared {} bytes", content.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    demo::UpdateService service;
    service.catalog().set_faults(c.faults);
    service.catalog().publish(tag, {{"lib.so", content}});
    write_file(install_ / "lib.so", "old");
    auto m = manager(service.update_url());
    auto run_result = install(*m, check_expecting_update(*m));
    ASSERT_FALSE(run_result.result.has_value());
    EXPECT_EQ(run_result.result.error().kind, c.kind);
    // The exact message shows which limit fired. A digest check that came first would report
    // HashMismatch instead.
    EXPECT_EQ(run_result.result.error().message, c.error);
    EXPECT_EQ(read_file(install_ / "lib.so"), "old");
    EXPECT_TRUE(temp_root_is_empty());
  }
}

TEST_F(UpdaterTest, EmptyCompressedDigestReportsAnEmptyExpectation) {
  service_.catalog().publish(tag, {{"lib.so", "x"}});
  // Only the algorithm prefix is left. Once it is stripped the expected digest is an empty string,
  // which has to be a mismatch and not a reason to skip the check.
  service_.catalog().edit_manifest(tag, [](nlohmann::json& m) { m["files"][0]["compressed_hash"] = "sha256:"; });
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_FALSE(run_result.result.has_value());
  // The digest reported as actual is that of the compressed bytes, not of "x", because this check
  // runs before decompression.
  EXPECT_EQ(run_result.result.error(), UpdateError::hash_mismatch("", demo::sha256_hex(demo::zstd_compress("x"))));
  EXPECT_TRUE(log_.has(spdlog::level::err, "Compressed file hash mismatch for lib.so: expected , got "));
}

// A backup name made by swapping the extension would be a.bak for both files, so the second backup
// would overwrite the first.
TEST_F(UpdaterTest, SameStemWithDifferentExtensionsBothInstall) {
  service_.catalog().publish(tag, {{"a.dll", "library"}, {"a.exe", "tool"}});
  write_file(install_ / "a.dll", "old library");
  write_file(install_ / "a.exe", "old tool");
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_TRUE(run_result.result.has_value()) << run_result.result.error().display();
  EXPECT_EQ(read_file(install_ / "a.dll"), "library");
  EXPECT_EQ(read_file(install_ / "a.exe"), "tool");
  EXPECT_FALSE(fs::exists(install_ / "a.bak"));
  // An .exe extension alone does not make a file the running executable, so a.exe is copied like
  // a.dll.
  EXPECT_TRUE(self_->replaced_with.empty());
}

TEST_F(UpdaterTest, OnlyTheRunningExecutableGoesThroughReplacement) {
  struct Case {
    const char* running;
    std::vector<std::string> paths;
    std::vector<std::string> replaced;  // the rest are copied
  };
  // The name of the running file decides when the update contains it: with vpn.exe running,
  // kestrune.exe is an ordinary file. If the update has no file of that name, as with "renamed",
  // kestrune is the one that gets replaced. In the first case kestrune.EXE is copied, because an
  // exact match is present.
  const Case cases[] = {
      {"kestrune", {"kestrune", "kestrune.EXE"}, {"kestrune"}},
      {"vpn.exe", {"kestrune.exe", "vpn.exe", "tools/agent.exe"}, {"vpn.exe"}},
      {"renamed", {"kestrune"}, {"kestrune"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running);
    demo::UpdateService service;
    std::vector<demo::PublishedFile> files;
    for (const auto& p : c.paths) files.push_back({p, "new " + p});
    service.catalog().publish(tag, files);
    // Has to happen before manager(), which hands the current self_ to the new manager.
    self_ = std::make_shared<platform::testing::FakeSelfExecutable>(install_ / c.running);
    auto m = manager(service.update_url());
    auto run_result = install(*m, check_expecting_update(*m));
    ASSERT_TRUE(run_result.result.has_value()) << run_result.result.error().display();
    std::vector<std::string> replaced;
    for (const auto& p : self_->replaced_with) replaced.push_back(p.filename().string());
    for (auto& r : replaced) r = fs::path(r).filename().string();
    std::vector<std::string> expected;
    for (const auto& r : c.replaced) expected.push_back(fs::path(r).filename().string());
    EXPECT_EQ(replaced, expected);
    // The files outside c.replaced must have been copied and logged as such, so no file is dropped
    // from the update.
    for (const auto& p : c.paths) {
      if (std::find(c.replaced.begin(), c.replaced.end(), p) == c.replaced.end()) {
        EXPECT_EQ(read_file(install_ / p), "new " + p) << p;
        EXPECT_TRUE(log_.has(spdlog::level::info, "Installed: " + p));
      }
    }
    // The first and third cases both publish kestrune with the content "new kestrune". Left in
    // place, the file from the first would already be up to date in the third and the check would
    // find no update. The folder itself is removed too, so it is created again.
    fs::remove_all(install_.path());
    fs::create_directories(install_.path());
  }
}

TEST_F(UpdaterTest, ExecutableReplacementFailureIsAnInstallError) {
  service_.catalog().publish(tag, {{"kestrune", "new"}, {"lib.so", "lib"}});
  // The executable goes in last, so lib.so is already installed when this error occurs and has to
  // be taken out again.
  self_->replace_error = "Text file busy";
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_FALSE(run_result.result.has_value());
  EXPECT_EQ(run_result.result.error().display(), "安装失败: Failed to replace executable: Text file busy");
  EXPECT_FALSE(fs::exists(install_ / "lib.so")) << "the whole update is undone";
  EXPECT_NE(run_result.messages.back(), UpdateState(us::Completed{}));
}

// A file without an earlier version has nothing to back up, and that must not be logged as a
// failed backup. Its folder does not exist beforehand either, so the installer has to create it.
TEST_F(UpdaterTest, NewFileInstallsWithoutBackupOrWarning) {
  service_.catalog().publish(tag, {{"plugins/new.so", "fresh"}});
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_TRUE(run_result.result.has_value()) << run_result.result.error().display();
  EXPECT_EQ(read_file(install_ / "plugins/new.so"), "fresh");
  EXPECT_FALSE(fs::exists(install_ / "plugins/new.bak"));
  EXPECT_FALSE(log_.has(spdlog::level::warn, "Failed to backup"));
}

TEST_F(UpdaterTest, NothingToInstallStillEndsWithCompleted) {
  service_.catalog().publish(tag, {{"a.so", "same"}});
  write_file(install_ / "a.so", "same");
  auto m = manager();
  UpdateData data{*parse_manifest(R"({"files":[{"path":"a.so","hash":"x"}]})"), {}};
  // The flag says whether the file needs an update. It alone decides here: the digest "x" is not
  // that of the file, yet with false nothing is fetched or installed.
  data.files.push_back({data.manifest.files[0], false});
  auto run_result = install(*m, data);
  ASSERT_TRUE(run_result.result.has_value());
  // The whole sequence is compared, so an unexpected Downloading state would fail the test as
  // well.
  EXPECT_EQ(run_result.messages, (std::vector<UpdateState>{us::Installing{}, us::Completed{}}));
  EXPECT_TRUE(log_.has(spdlog::level::info, "No files need to be downloaded"));
  EXPECT_TRUE(log_.has(spdlog::level::info, "No files to install"));
  EXPECT_TRUE(temp_root_is_empty());
}

TEST_F(UpdaterTest, PathsLeavingTheInstallationAreRefusedBeforeAnythingIsFetched) {
  // Covers a climb out of the folder, an absolute path, a climb hidden behind a real folder name,
  // and the Windows forms with a drive or backslashes, which are refused on this platform too. In
  // core/../../evil.so the first ".." only cancels core and the second one leaves the
  // installation.
  for (std::string bad : {"../outside.so", "/etc/evil.so", "core/../../evil.so", "C:\\evil.dll", "..\\evil.dll"}) {
    SCOPED_TRACE(bad);
    // The harmless file comes first, so a path check made file by file during the download would
    // already have fetched it.
    service_.catalog().publish(tag, {{"good.so", "good"}, {bad, "evil"}});
    auto m = manager();
    // The check refuses them too; the installation must refuse data from elsewhere.
    auto checked = run(m->check_for_updates(false));
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().display(), "安装失败: Unsafe file path in manifest: " + bad);
    UpdateData data{*parse_manifest(service_manifest()), {}};
    // Marks each file as needing an update, which gives install() the data that the refused check
    // did not return.
    for (const auto& f : data.manifest.files) data.files.push_back({f, true});
    auto run_result = install(*m, data);
    ASSERT_FALSE(run_result.result.has_value());
    EXPECT_EQ(run_result.result.error().display(), "安装失败: Unsafe file path in manifest: " + bad);
    // Not even a first Downloading state is reported, so the paths are judged before any work
    // begins.
    EXPECT_TRUE(run_result.messages.empty());
    EXPECT_TRUE(file_requests().empty());
    EXPECT_TRUE(temp_root_is_empty());
    EXPECT_FALSE(fs::exists(install_ / "good.so"));
  }
  EXPECT_FALSE(fs::exists(install_.path().parent_path() / "outside.so"));
}

// The names in a folder, hidden ones included, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Paths are relative to dir and use forward slashes, and folders get an entry of their own: a
    // file res/strings.dat adds both "res" and "res/strings.dat".
    names.push_back(entry.path().lexically_relative(dir).generic_string());
  }
  // Directory iteration has no defined order, so two listings can be compared only after sorting.
  std::sort(names.begin(), names.end());
  return names;
}

// Fails the copy of one file after writing part of it, as a full disk would.
class FailingCopy : public FileOps {
 public:
  explicit FailingCopy(std::string name) : name_(std::move(name)) {}
  std::error_code copy_file(const fs::path& from, const fs::path& to) override {
    // Matches the source's name, so it works whatever name the installer gives the target.
    if (from.filename() != name_) return FileOps::copy_file(from, to);
    // The partial content is written before the error is returned, so the installer has something
    // to clean up.
    write_file(to, "partial");
    return std::make_error_code(std::errc::no_space_on_device);
  }

 private:
  std::string name_;
};

TEST_F(UpdaterTest, AFailureOnAnyFilePutsBackEveryFileAlreadyReplaced) {
  service_.catalog().publish(tag, {{"a.so", "new a"}, {"b.so", "new b"}, {"c.so", "new c"}, {"fresh.so", "new"}});
  write_file(install_ / "a.so", "old a");
  write_file(install_ / "b.so", "old b");
  write_file(install_ / "c.so", "old c");
  const auto before = names_in(install_.path());
  // c.so comes after a.so and b.so, so two files already hold new content when the copy fails.
  files_ = std::make_shared<FailingCopy>("c.so");
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_FALSE(run_result.result.has_value());
  EXPECT_EQ(run_result.result.error().display(), "安装失败: Failed to install c.so: No space left on device");
  EXPECT_EQ(read_file(install_ / "a.so"), "old a");
  EXPECT_EQ(read_file(install_ / "b.so"), "old b");
  EXPECT_EQ(read_file(install_ / "c.so"), "old c");
  // Contents alone would not show leftovers; the comparison of names catches extra files, hidden
  // ones included.
  EXPECT_EQ(names_in(install_.path()), before) << "no new file, backup, partial copy or journal is left";
  EXPECT_TRUE(temp_root_is_empty());
}

TEST_F(UpdaterTest, AFolderThatCannotBeMadeUndoesTheFilesBeforeIt) {
  // "core" is a file where the update needs a folder: "Not a directory".
  service_.catalog().publish(tag, {{"a.so", "new a"}, {"core/libbox.so", "new core"}});
  write_file(install_ / "a.so", "old a");
  write_file(install_ / "core", "a file");
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_FALSE(run_result.result.has_value());
  EXPECT_EQ(run_result.result.error().kind, Kind::IoError);
  EXPECT_EQ(read_file(install_ / "a.so"), "old a");
  // Both original entries and nothing else: the backup of a.so has been put back and no journal
  // stays behind.
  EXPECT_EQ(names_in(install_.path()), (std::vector<std::string>{"a.so", "core"}));
}

// Refuses renames into one folder, as a program folder that is not writable does while the
// resource folder is.
class ReadOnlyFolder : public FileOps {
 public:
  explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {}
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // Only the direct parent is compared, so a rename into install/res passes while one into
    // install itself is refused. The paths are compared as written, without resolving links.
    if (to.parent_path() == dir_) return std::make_error_code(std::errc::permission_denied);
    return FileOps::rename(from, to);
  }

 private:
  fs::path dir_;
};

TEST_F(UpdaterTest, AProgramFolderThatIsNotWritableLeavesTheResourcesAsTheyWere) {
  // res/strings.dat goes to a subfolder and can be replaced; helper.bin goes to the folder that
  // refuses renames. The failure therefore arrives with one file already changed.
  service_.catalog().publish(tag, {{"res/strings.dat", "new strings"}, {"helper.bin", "new helper"}});
  write_file(install_ / "res/strings.dat", "old strings");
  write_file(install_ / "helper.bin", "old helper");
  files_ = std::make_shared<ReadOnlyFolder>(install_.path());
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_FALSE(run_result.result.has_value());
  EXPECT_EQ(run_result.result.error().display(), "安装失败: Failed to install helper.bin: Permission denied");
  EXPECT_EQ(read_file(install_ / "res/strings.dat"), "old strings");
  EXPECT_EQ(read_file(install_ / "helper.bin"), "old helper");
  EXPECT_EQ(names_in(install_.path()), (std::vector<std::string>{"helper.bin", "res", "res/strings.dat"}));
}

TEST_F(UpdaterTest, FailedCopyOfANewFileLeavesNoPartialFile) {
  service_.catalog().publish(tag, {{"fresh.so", "new"}});
  files_ = std::make_shared<FailingCopy>("fresh.so");
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_FALSE(run_result.result.has_value());
  // is_empty also sees hidden entries, so this rules out a journal as well as the partial file.
  // With no old version to restore, undoing means deleting.
  EXPECT_TRUE(fs::is_empty(install_.path()));
}

TEST_F(UpdaterTest, BackupsNeverTakeTheNameOfAnotherFile) {
  service_.catalog().publish(tag, {{"data.txt", "new data"}, {"core/libbox.so", "new core"}});
  write_file(install_ / "data.txt", "old data");
  // Both .bak files sit exactly where a backup named after the stem would go. They belong to the
  // user and must survive with their content.
  write_file(install_ / "data.bak", "the user's own file");
  write_file(install_ / "core/libbox.so", "old core");
  write_file(install_ / "core/libbox.bak", "kept");
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_TRUE(run_result.result.has_value()) << run_result.result.error().display();
  EXPECT_EQ(read_file(install_ / "data.txt"), "new data");
  EXPECT_EQ(read_file(install_ / "data.bak"), "the user's own file");
  EXPECT_EQ(read_file(install_ / "core/libbox.bak"), "kept");
  // The full listing also shows that the installer's own backups, under whatever name, are gone
  // after a success.
  EXPECT_EQ(names_in(install_.path()),
            (std::vector<std::string>{"core", "core/libbox.bak", "core/libbox.so", "data.bak", "data.txt"}));
}

TEST_F(UpdaterTest, InstalledFilesKeepTheirModeAndNewOnesGetTheModeOfTheirKind) {
  service_.catalog().publish(tag, {{"tools/agent",
                                    "\x7f"
                                    "ELF new agent"},
                                   {"tools/run.sh", "#!/bin/sh\necho new"},
                                   {"lib/libnew.so.1", "library"},
                                   {"notes.txt", "notes"},
                                   {"private.conf", "new conf"}});
  // The literal is split because a hex escape takes as many hex digits as follow it: the E of ELF
  // would otherwise become part of \x7f.
  write_file(install_ / "tools/agent",
             "\x7f"
             "ELF old agent");
  fs::permissions(install_ / "tools/agent", fs::perms(0755));
  write_file(install_ / "private.conf", "old conf");
  // A mode narrower than the default for new files. If the update reset it to 0644, a private file
  // would become readable to others.
  fs::permissions(install_ / "private.conf", fs::perms(0600));
  auto m = manager();
  auto run_result = install(*m, check_expecting_update(*m));
  ASSERT_TRUE(run_result.result.has_value()) << run_result.result.error().display();
  // The mask keeps the nine read, write and execute bits and drops set-id and sticky bits from the
  // comparison.
  auto mode = [&](const char* path) { return fs::status(install_ / path).permissions() & fs::perms::all; };
  EXPECT_EQ(mode("tools/agent"), fs::perms(0755));
  EXPECT_EQ(mode("private.conf"), fs::perms(0600));
  // The new script begins with "#!" and becomes executable. The library's content is plain text,
  // so its mode has to come from its name, where .so is followed by a version. Anything else new
  // gets 0644.
  EXPECT_EQ(mode("tools/run.sh"), fs::perms(0755));
  EXPECT_EQ(mode("lib/libnew.so.1"), fs::perms(0755));
  EXPECT_EQ(mode("notes.txt"), fs::perms(0644));
}

TEST_F(UpdaterTest, ASymlinkedFolderLeadingOutOfTheInstallationIsNeverWrittenThrough) {
  kestrune::testing::TempDir outside;
  write_file(outside / "lib.so", "outside");
  // plugins/lib.so has no ".." and looks harmless as text. Only resolving the link on disk shows
  // that it leads out of the installation.
  fs::create_symlink(outside.path(), install_ / "plugins");
  service_.catalog().publish(tag, {{"a.so", "new a"}, {"plugins/lib.so", "evil"}});
  auto m = manager();
  UpdateData data{*parse_manifest(service_manifest()), {}};
  for (const auto& f : data.manifest.files) data.files.push_back({f, true});
  auto run_result = install(*m, data);
  ASSERT_FALSE(run_result.result.has_value());
  EXPECT_EQ(run_result.result.error().display(), "安装失败: Unsafe file path in manifest: plugins/lib.so");
  EXPECT_EQ(read_file(outside / "lib.so"), "outside");
  // a.so is listed first and is valid, yet it is not installed either: one bad path refuses the
  // whole update.
  EXPECT_FALSE(fs::exists(install_ / "a.so"));
}

// Dies in the middle of the second copy: nothing of the installer runs after it, as after a kill.
class DiesDuringCopy : public FileOps {
 public:
  // Not derived from std::exception, so a handler for that type does not catch it and turn it into
  // an ordinary install error.
  struct Killed {};
  explicit DiesDuringCopy(std::string name) : name_(std::move(name)) {}
  std::error_code copy_file(const fs::path& from, const fs::path& to) override {
    if (from.filename() != name_) return FileOps::copy_file(from, to);
    write_file(to, "half a fi");
    throw Killed{};
  }

 private:
  std::string name_;
};

TEST_F(UpdaterTest, AnInstallationCutOffMidwayIsUndoneAtTheNextStart) {
  service_.catalog().publish(tag, {{"a.so", "new a"}, {"b.so", "new b"}, {"c.so", "new c"}});
  write_file(install_ / "a.so", "old a");
  write_file(install_ / "b.so", "old b");
  const auto before = names_in(install_.path());
  files_ = std::make_shared<DiesDuringCopy>("b.so");
  {
    auto m = manager();
    auto data = check_expecting_update(*m);
    // The exception leaves through run(), which passes it on to the caller. The block then
    // destroys the first manager, as the end of the process would.
    EXPECT_THROW(install(*m, data), DiesDuringCopy::Killed);
  }
  // These two conditions are asserted because the rest proves nothing without them: there must be
  // a replaced file to restore and a journal to restore it from.
  ASSERT_EQ(read_file(install_ / "a.so"), "new a") << "the first file was replaced before the kill";
  ASSERT_TRUE(fs::exists(install_ / ".kestrune-update.journal"));

  // The next start.
  files_ = std::make_shared<FileOps>();
  // A new manager knows nothing of the earlier attempt, so whatever it undoes has to be found on
  // disk.
  auto m = manager();
  // run() stores the result in an optional and cannot do so for void, so the coroutine is wrapped
  // to return a bool.
  auto next_start = [&]() -> asio::awaitable<bool> {
    co_await m->finish_interrupted_install();
    co_return true;
  };
  run(next_start());
  EXPECT_EQ(read_file(install_ / "a.so"), "old a");
  EXPECT_EQ(read_file(install_ / "b.so"), "old b");
  EXPECT_EQ(names_in(install_.path()), before);
  // The two are a.so, already replaced, and b.so, cut off during its copy. The installer never got
  // to c.so.
  EXPECT_TRUE(log_.has(spdlog::level::warn, "Restored 2 files of an update that did not finish"));
}

TEST_F(UpdaterTest, RestartStartsTheExecutableAfterTheHookAndExits) {
  auto m = manager();
  bool hooked = false;
  m->restart_app([&] {
    hooked = true;
    // Checked inside the hook, since afterwards the order of hook and start could no longer be
    // told.
    EXPECT_TRUE(processes_->started.empty());
  });
  EXPECT_TRUE(hooked);
  EXPECT_EQ(processes_->started, std::vector<fs::path>{install_ / "kestrune"});
  // One launch with an empty argument list, not an empty list of launches.
  EXPECT_EQ(processes_->started_arguments, std::vector<std::vector<std::string>>{{}});
  // The fake records the exit code instead of ending the process, so the test can go on and call
  // restart_app again.
  EXPECT_EQ(processes_->exit_codes, std::vector<int>{0});

  // The browser host restarts into the browser host.
  m->restart_app({}, {"--serve-ui"});
  EXPECT_EQ(processes_->started_arguments.back(), std::vector<std::string>{"--serve-ui"});
  // Drops the codes of the two successful restarts, so that any entry found below must come from
  // the failed one.
  processes_->exit_codes.clear();

  processes_->start_error = "Permission denied";
  m->restart_app({});
  // When the new process cannot be started, the old one must stay alive; exiting would leave the
  // user with no running program.
  EXPECT_TRUE(processes_->exit_codes.empty());
  EXPECT_TRUE(log_.has(spdlog::level::err, "Failed to restart app: IO 错误: Permission denied"));
}

}  // namespace
}  // namespace kestrune::updater::testing
