/*
 * The tests save and load the preferences file in temporary folders and check what reaches the
 * disk as well as what stays in memory. Content that cannot be understood falls back to defaults
 * and may be overwritten, while an entry that cannot be read at all blocks saving. The last test
 * changes the switches from several threads through one shared object and reloads the file to see
 * that no change was lost.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "storage/preferences.hpp"
#include "support/temp_dir.hpp"
#include "unit/storage/settings_file.hpp"

namespace {

namespace fs = std::filesystem;
using kestrune::storage::Preferences;
using kestrune::storage::PreferencesError;
using kestrune::storage::PreferencesFile;
using kestrune::testing::read_bytes;
using kestrune::testing::TempDir;
using kestrune::testing::write_bytes;

TEST(PreferencesFile, SavesOwnerOnlyBesideTheSettingsAndReadsBack) {
  TempDir temp;
  // The settings file name is replaced and its folder kept. The test does not create that folder,
  // so saving has to work without it.
  const auto path = PreferencesFile::beside(temp / "kestrune" / "config.data");
  EXPECT_EQ(path, temp / "kestrune" / "preferences.json");

  auto file = PreferencesFile::load(path);
  EXPECT_EQ(file->values(), Preferences{});
  EXPECT_TRUE(file->values().notifications);
  EXPECT_FALSE(fs::exists(path)) << "loading alone must not write";

  const Preferences chosen{.launch_at_login = true, .connect_on_launch = true, .notifications = false};
  ASSERT_TRUE(file->save(chosen).has_value());
  EXPECT_EQ(file->values(), chosen);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits, leaving read and write for the owner and nothing for
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(PreferencesFile::load(path)->values(), chosen);
}

TEST(PreferencesFile, ABadFileGivesDefaultsKeyByKey) {
  struct Case {
    const char* why;
    std::string text;
    Preferences expected;
  };
  // Text that is not a JSON object, or that repeats a key, counts for nothing. In a sound object a
  // value of the wrong type loses only its own key: notifications given as 0 is not taken as false
  // but returns to true, while connect_on_launch beside it is kept.
  const Case cases[] = {
      {"not JSON", "launch_at_login = true", {}},
      {"an array", "[true, true]", {}},
      {"a repeated key", R"({"notifications":false,"notifications":true})", {}},
      {"wrong types fall back alone",
       R"({"launch_at_login":"yes","connect_on_launch":true,"notifications":0})",
       {.launch_at_login = false, .connect_on_launch = true, .notifications = true}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    TempDir temp;
    write_bytes(temp / "preferences.json", c.text);
    auto file = PreferencesFile::load(temp / "preferences.json");
    EXPECT_EQ(file->values(), c.expected) << c.why;
    EXPECT_TRUE(file->save({.launch_at_login = true}).has_value()) << c.why << ": a bad file is replaced";
    EXPECT_TRUE(PreferencesFile::load(temp / "preferences.json")->values().launch_at_login) << c.why;
  }
}

// A save has to write its own keys into the document that was loaded, nested values included,
// instead of starting a new one.
TEST(PreferencesFile, KeysItDoesNotKnowSurviveASave) {
  TempDir temp;
  const auto path = temp / "preferences.json";
  write_bytes(path, R"({"launch_at_login":true,"window_opacity":0.9,"later":{"list":[1,2]}})");
  auto file = PreferencesFile::load(path);
  ASSERT_TRUE(file->save({.launch_at_login = false, .connect_on_launch = true}).has_value());

  auto saved = nlohmann::json::parse(read_bytes(path));
  EXPECT_EQ(saved["window_opacity"], 0.9);
  EXPECT_EQ(saved["later"], nlohmann::json::parse(R"({"list":[1,2]})"));
  EXPECT_EQ(saved["launch_at_login"], false);
  EXPECT_EQ(saved["connect_on_launch"], true);
}

TEST(PreferencesFile, AnEntryThatCannotBeReadIsNeverReplaced) {
  TempDir temp;
  const auto path = temp / "preferences.json";
  // A directory in the file's place exists but cannot be read as a file. Unlike bad JSON, whose
  // content was seen, this must make the save fail.
  fs::create_directory(path);
  write_bytes(path / "inside", "x");

  auto file = PreferencesFile::load(path);
  EXPECT_EQ(file->values(), Preferences{});
  auto saved = file->save({.launch_at_login = true});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().error, PreferencesError::Unreadable);
  EXPECT_EQ(file->values(), Preferences{}) << "a failed save keeps the values in memory";
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(read_bytes(path / "inside"), "x");
}

// Each thread sets a different switch, so the result is right only if update() reads, changes and
// writes as one step. If two threads started from the same old values, the later write would undo
// the earlier one.
TEST(PreferencesFile, SwitchesChangedAtTheSameMomentAllStay) {
  TempDir temp;
  auto file = PreferencesFile::load(temp / "preferences.json");
  for (int round = 0; round < 50; ++round) {
    // The target alternates, so from the second round on a lost update leaves an old value that
    // the comparison catches.
    const bool on = round % 2 == 0;
    std::vector<std::jthread> writers;
    for (auto field : {&Preferences::launch_at_login, &Preferences::connect_on_launch, &Preferences::notifications}) {
      writers.emplace_back([&file, field, on] { (void)file->update([&](Preferences& p) { p.*field = on; }); });
    }
    // Destroying the threads joins them, so all three updates are finished before the file is
    // loaded again.
    writers.clear();
    const Preferences expected{.launch_at_login = on, .connect_on_launch = on, .notifications = on};
    ASSERT_EQ(PreferencesFile::load(temp / "preferences.json")->values(), expected) << "round " << round;
  }
}

}  // namespace
