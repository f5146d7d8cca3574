/*
 * Checks where settings and the cache database are placed, from environment variables to folders
 * to the final file path. Loading tries the config folder, then a folder under the profile
 * directory, then the working directory, and logs a warning for a folder it cannot create. The
 * cache sits beside the settings file, and one that is not writable is deleted during loading.
 * Environment and working directory belong to the whole process, so the tests change them through
 * scoped guards.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/storage.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "unit/storage/settings_file.hpp"

namespace {

namespace fs = std::filesystem;
using kestrune::storage::Storage;
using kestrune::storage::StorageDirs;
using kestrune::storage::Theme;
using kestrune::testing::default_cipher;
using kestrune::testing::document_of;
using kestrune::testing::LogCapture;
using kestrune::testing::read_bytes;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;
using kestrune::testing::write_bytes;

// Runs with the working directory inside `dir`, restoring it afterwards.
class ScopedCwd {
 public:
  // The old directory is stored before the switch. If the switch throws, the destructor does not
  // run, and the process is still where it started.
  explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  // Declare this guard after the TempDir it enters: it is then destroyed first, and the process
  // has left the folder before that is removed.
  ~ScopedCwd() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Unset, empty and relative values of XDG_CONFIG_HOME all lead to .config under home; only the
// absolute path is used. The profile directory is HOME itself in these cases.
TEST(StorageDirs, FollowTheBaseDirectoryVariables) {
  struct Case {
    const char* why;
    std::optional<std::string> home, config_home, data_home;
    std::optional<fs::path> config_dir, profile_dir;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME wins", "/h/me", "/x/conf", std::nullopt, fs::path("/x/conf/kestrune"), fs::path("/h/me")},
      {"default under home", "/h/me", std::nullopt, std::nullopt, fs::path("/h/me/.config/kestrune"),
       fs::path("/h/me")},
      {"empty XDG_CONFIG_HOME", "/h/me", "", "", fs::path("/h/me/.config/kestrune"), fs::path("/h/me")},
      {"relative XDG_CONFIG_HOME is ignored", "/h/me", "conf", std::nullopt, fs::path("/h/me/.config/kestrune"),
       fs::path("/h/me")},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    // All three variables are set or unset for each case, so values from the machine running the
    // tests cannot leak in.
    env.set("HOME", c.home).set("XDG_CONFIG_HOME", c.config_home).set("XDG_DATA_HOME", c.data_home);
    auto dirs = StorageDirs::from_environment();
    EXPECT_EQ(dirs.config_dir, c.config_dir) << c.why;
    EXPECT_EQ(dirs.profile_dir, c.profile_dir) << c.why;
  }
}

// Folders are "unwritable" by putting a regular file where a folder must be created, which
// stops root as well as anyone else.
TEST(SettingsPath, FallsBackFolderByFolderAndLogsEachStep) {
  struct Case {
    const char* why;
    bool block_config;     // XDG_CONFIG_HOME is a regular file
    bool block_profile;    // HOME is a regular file
    const char* expected;  // relative to the temp folder; "" means the working directory
    std::vector<std::string> warnings;
  };
  // With xdg as a regular file, creating xdg/kestrune fails with "Not a directory" and the search
  // moves on to home/.kestrune/kestrune. With home a file as well, that fails too and the bare
  // file name remains. {xdg} and {home} stand in for temporary paths that are known only once a
  // case runs.
  const Case cases[] = {
      {"config folder usable", false, false, "xdg/kestrune/config.data", {}},
      {"config folder blocked",
       true,
       false,
       "home/.kestrune/kestrune/config.data",
       {"Failed to create config dir {xdg}/kestrune: Not a directory"}},
      {"both blocked",
       true,
       true,
       "",
       {"Failed to create config dir {xdg}/kestrune: Not a directory",
        "Failed to create fallback config dir {home}/.kestrune/kestrune: Not a directory",
        "Could not determine config path, falling back to local directory"}},
  };
  for (const auto& c : cases) {
    TempDir temp;
    // xdg is only a path at this point. The unblocked case never creates it, so that case also
    // shows that missing parent folders get created.
    const fs::path xdg = temp / "xdg";
    const fs::path home = temp / "home";
    const fs::path work = temp / "work";
    fs::create_directories(work);
    if (c.block_config) {
      write_bytes(xdg, "not a folder");
    }
    if (c.block_profile) {
      write_bytes(home, "not a folder");
    } else {
      fs::create_directories(home);
    }
    ScopedEnv env;
    env.set("HOME", home.string()).set("XDG_CONFIG_HOME", xdg.string()).set("XDG_DATA_HOME", std::nullopt);
    // Makes the last fallback land in work and not in the directory the test program was started
    // from.
    ScopedCwd cwd(work);

    LogCapture logs;
    auto store = Storage::load(StorageDirs::from_environment(), default_cipher());
    // *c.expected reads the first character, which is the terminator, and so false, for the empty
    // string that means the working directory.
    const fs::path expected = *c.expected ? temp / c.expected : fs::path("config.data");
    EXPECT_EQ(store->config_path(), expected) << c.why;
    EXPECT_EQ(store->cache_db_path(), *c.expected ? expected.parent_path() / "cache.db" : fs::path("cache.db"))
        << c.why;

    std::vector<std::string> warnings;
    for (const auto& line : logs.lines()) {
      // Only warnings are kept, because the path is also logged at info level. Comparing whole
      // lists then checks their order and that there are no extra ones.
      if (line.level == spdlog::level::warn) warnings.push_back(line.text);
    }
    std::vector<std::string> wanted;
    for (std::string w : c.warnings) {
      // 5 and 6 are the lengths of "{xdg}" and "{home}". w is a copy, so the table itself keeps
      // its placeholders.
      if (auto at = w.find("{xdg}"); at != std::string::npos) w.replace(at, 5, xdg.string());
      if (auto at = w.find("{home}"); at != std::string::npos) w.replace(at, 6, home.string());
      wanted.push_back(w);
    }
    EXPECT_EQ(warnings, wanted) << c.why;
    EXPECT_TRUE(logs.has(spdlog::level::info, "[Storage] Config path: " + expected.string() + " (")) << c.why;

    // The chosen place really takes the file.
    store->set_theme(Theme::Light);
    ASSERT_TRUE(store->save().has_value()) << c.why;
    // The store reports a relative path here, so the test looks for the file under the directory
    // it switched to.
    const fs::path written = *c.expected ? expected : work / "config.data";
    ASSERT_TRUE(document_of(written).has_value()) << c.why;
    // A second load under the same environment must settle on the same place, or saved settings
    // would seem lost after a restart.
    EXPECT_EQ(Storage::load(StorageDirs::from_environment(), default_cipher())->theme(), Theme::Light) << c.why;
  }
}

TEST(SettingsPath, MissingFoldersSkipTheirStepsWithoutWarnings) {
  TempDir temp;
  // Needed by the second load below, whose path is relative to the working directory.
  ScopedCwd cwd(temp.path());
  {
    // Captured in its own block so that the second capture starts with no lines from this load.
    LogCapture logs;
    auto store = Storage::load(StorageDirs{std::nullopt, temp / "home"}, default_cipher());
    EXPECT_EQ(store->config_path(), temp / "home" / ".kestrune" / "kestrune" / "config.data");
    EXPECT_FALSE(logs.has(spdlog::level::warn, ""));
  }
  LogCapture logs;
  auto store = Storage::load(StorageDirs{}, default_cipher());
  EXPECT_EQ(store->config_path(), fs::path("config.data"));
  // With neither folder given there is nothing to create, so the final fallback is reported once
  // and no creation failure is.
  EXPECT_EQ(logs.count("Could not determine config path, falling back to local directory"), 1U);
  EXPECT_EQ(logs.count("Failed to create"), 0U);
}

TEST(CacheDb, UnwritableCacheIsDeletedAtLoadAndLoadingCarriesOn) {
  enum class Setup { Absent, WritableFile, EmptyFolder, FolderWithContent, ReadOnlyFile };
  struct Case {
    const char* why;
    Setup setup;
    bool exists_after;
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
  };
  const std::string warning = "cache.db at {} is not writable, attempting to delete it to fix permissions";
  // An empty folder can be removed, but one with content stays, and the logged error shows that
  // deletion does not recurse. Both fail as a writable file even for root, unlike the read-only
  // case.
  const Case cases[] = {
      {"absent", Setup::Absent, false, {}},
      {"writable file", Setup::WritableFile, true, {}},
      {"empty folder in its place",
       Setup::EmptyFolder,
       false,
       {{spdlog::level::warn, warning}, {spdlog::level::info, "Successfully deleted problematic cache.db"}}},
      {"folder that cannot be deleted",
       Setup::FolderWithContent,
       true,
       {{spdlog::level::warn, warning},
        {spdlog::level::err, "Failed to delete problematic cache.db: Directory not empty"}}},
      {"read-only file",
       Setup::ReadOnlyFile,
       false,
       {{spdlog::level::warn, warning}, {spdlog::level::info, "Successfully deleted problematic cache.db"}}},
  };
  for (const auto& c : cases) {
    if (c.setup == Setup::ReadOnlyFile && ::geteuid() == 0) continue;  // permission bits do not stop root
    TempDir temp;
    const StorageDirs dirs{temp / "config", std::nullopt};
    const fs::path cache = temp / "config" / "cache.db";
    fs::create_directories(cache.parent_path());
    switch (c.setup) {
      case Setup::Absent:
        break;
      case Setup::WritableFile:
        write_bytes(cache, "core data");
        break;
      case Setup::EmptyFolder:
        fs::create_directory(cache);
        break;
      case Setup::FolderWithContent:
        fs::create_directories(cache / "inside");
        break;
      case Setup::ReadOnlyFile:
        write_bytes(cache, "core data");
        // Replaces all permission bits with owner read. Deleting the file still works, because
        // that depends on write permission for its folder.
        fs::permissions(cache, fs::perms::owner_read);
        break;
    }
    LogCapture logs;
    auto store = Storage::load(dirs, default_cipher());
    EXPECT_EQ(store->cache_db_path(), cache) << c.why;
    EXPECT_EQ(fs::exists(cache), c.exists_after) << c.why;
    if (c.setup == Setup::WritableFile) {
      // The writability check must not truncate or alter a usable cache.
      EXPECT_EQ(read_bytes(cache), "core data") << c.why;
    }

    std::vector<std::pair<spdlog::level::level_enum, std::string>> got;
    for (const auto& line : logs.lines()) {
      // Lines with the [Storage] prefix come from the settings side; what remains are the messages
      // about the cache.
      if (!line.text.starts_with("[Storage]")) got.emplace_back(line.level, line.text);
    }
    auto wanted = c.lines;
    for (auto& [level, text] : wanted) {
      if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, cache.string());
    }
    EXPECT_EQ(got, wanted) << c.why;
    // Loading finishes either way.
    EXPECT_EQ(logs.lines().back().text.substr(0, 28), "[Storage] Loaded from file (") << c.why;
  }
}

}  // namespace
