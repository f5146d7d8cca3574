/*
 * Exercises the settings store against real files: load decrypts and parses into memory, setters
 * change memory only, and save encrypts and replaces the file. The tests separate two kinds of bad
 * input. Content that fails to decrypt or parse silently gives defaults and may be replaced by the
 * next save, while an entry that cannot be read as a file is reported and blocks saving. Failed
 * saves must leave the old file and the in-memory values as they were.
 */
#include "storage/storage.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "unit/storage/settings_file.hpp"

namespace {

namespace fs = std::filesystem;
using kestrune::storage::CipherConfig;
using kestrune::storage::ConnectionMode;
using kestrune::storage::Language;
using kestrune::storage::ProxyMode;
using kestrune::storage::SaveError;
using kestrune::storage::Storage;
using kestrune::storage::StorageData;
using kestrune::storage::StorageDirs;
using kestrune::storage::Theme;
using kestrune::testing::default_cipher;
using kestrune::testing::default_document;
using kestrune::testing::document_of;
using kestrune::testing::LogCapture;
using kestrune::testing::read_bytes;
using kestrune::testing::sealed;
using kestrune::testing::TempDir;
using kestrune::testing::write_bytes;

// Stops at the parenthesis because what follows it is not part of what these tests check.
constexpr const char* loaded_line = "[Storage] Loaded from file (";

// Counts files left behind under the temporary name used while saving. The folder must exist,
// because directory_iterator throws otherwise.
std::size_t temporaries_in(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("config.data.tmp-")) ++n;
  }
  return n;
}

// GoogleTest builds a new fixture for each test, so each one has its own temporary folder and no
// settings carry over.
class SettingsStore : public ::testing::Test {
 protected:
  // Both folders are only named here. Tests that need one before loading create it themselves, and
  // the others leave that to the store.
  StorageDirs dirs() const { return {temp_.path() / "config", temp_.path() / "home"}; }
  fs::path file() const { return temp_.path() / "config" / "config.data"; }
  void put(const std::string& bytes) {
    // Opening an output stream does not create missing folders, so the parent has to come first.
    fs::create_directories(file().parent_path());
    write_bytes(file(), bytes);
  }

  TempDir temp_;
};

TEST_F(SettingsStore, MissingFileGivesDefaultsAndSaveWritesTheDefaultDocument) {
  LogCapture logs;
  auto store = Storage::load(dirs(), default_cipher());
  EXPECT_EQ(store->snapshot(), StorageData{});
  EXPECT_EQ(store->config_path(), file());
  EXPECT_EQ(store->cache_db_path(), temp_.path() / "config" / "cache.db");
  EXPECT_TRUE(logs.has(spdlog::level::info, "[Storage] Config path: " + file().string() + " ("));
  EXPECT_TRUE(logs.has(spdlog::level::info, loaded_line));

  ASSERT_TRUE(store->save().has_value());
  // Independently computed: tests/tools/settings_file_vector.py.
  const std::string expected_hex =
      "88ce69df22b30ab0919b0d21f48aa4fc6b168a3c61266db930eb08fcfcc45265ebfa14118ed4c42d7b2dc2e99a4503235fb684b0b2655"
      "895c3acfa0f57b320ff77182bcea5f733f4d0f4f0722bcba56885dbfd224c333670fe726584d783c4ccee3c1f13bb167f1fd1362dd2c"
      "7784d2a9e95417644cb987708c18c6949c86e72bff22e9f9007bfcba3238c34a9b6d8415cc7eae307585898fc304786b680666aa2a10"
      "6da4e5289dfa51339b788f5ad042616451cfeeb74609234b044d190e72e5ec6137b0f072dc5c7df2afae273e71ca021966fc2e6b3082"
      "8decac32b4959ee7e112f88a41d7d79958ea61beb04396ad2de4fab05b7dda30946cf20cf6adaef406416f8d1f94817a8d278db177e";
  // Hex keeps a mismatch readable in the failure output. The bytes are taken as unsigned char
  // because a plain char above 0x7f may be negative and would not format as two digits.
  std::string hex;
  for (unsigned char c : read_bytes(file())) hex += fmt::format("{:02x}", c);
  // Fixes the encrypted form itself. Encryption and decryption changed together would still pass a
  // round trip but fail here, and existing files would no longer open.
  EXPECT_EQ(hex, expected_hex);
  EXPECT_EQ(document_of(file()), default_document);
}

// Each field gets a value other than its default, so one that is not saved or not read back makes
// the snapshots differ.
TEST_F(SettingsStore, ValuesSetThenSavedSurviveAReload) {
  auto store = Storage::load(dirs(), default_cipher());
  store->set_access_token("access");
  store->set_refresh_token("refresh");
  store->set_theme(Theme::Light);
  store->set_connection_mode(ConnectionMode::Global);
  store->set_proxy_mode({false, true, 65535});
  store->set_language(Language::Ko);
  // As a double this number would round to 2^53, so the getter check below catches any detour
  // through floating point.
  store->set_last_server_id((std::int64_t{1} << 53) + 1);
  store->set_auto_select_server(false);
  store->set_window_position({-1920, 0});
  ASSERT_TRUE(store->save().has_value());

  auto again = Storage::load(dirs(), default_cipher());
  EXPECT_EQ(again->snapshot(), store->snapshot());
  EXPECT_EQ(again->last_server_id(), (std::int64_t{1} << 53) + 1);
  EXPECT_EQ(again->window_position(), (std::pair{-1920, 0}));
  EXPECT_EQ(again->proxy_mode(), (ProxyMode{false, true, 65535}));

  // Affects memory until the save that follows. The third load then shows both tokens gone and the
  // theme still in place.
  again->clear_tokens();
  ASSERT_TRUE(again->save().has_value());
  auto cleared = Storage::load(dirs(), default_cipher());
  EXPECT_EQ(cleared->access_token(), std::nullopt);
  EXPECT_EQ(cleared->refresh_token(), std::nullopt);
  EXPECT_EQ(cleared->theme(), Theme::Light);
}

TEST_F(SettingsStore, SetterWithoutSaveLeavesTheFileAlone) {
  auto store = Storage::load(dirs(), default_cipher());
  ASSERT_TRUE(store->save().has_value());
  store->set_theme(Theme::Light);
  // The store holds Light by now, while the file still has the document written by the earlier
  // save.
  EXPECT_EQ(document_of(file()), default_document);
}

TEST_F(SettingsStore, UnusableFilesYieldDefaultsSilentlyAndStillLogTheLoad) {
  // The theme, mode and token all differ from the defaults, so any value taken from a damaged file
  // would show in the snapshot.
  const std::string good = sealed(R"({"access_token":"kept?","theme":"Light","connection_mode":"Global"})");
  struct Case {
    std::string why;
    std::string bytes;
  };
  std::vector<Case> cases;
  for (std::size_t n = 0; n < 16; ++n) cases.push_back({fmt::format("{}-byte file", n), good.substr(0, n)});
  // Picks the first bit, one in the middle and the last. For a 100-byte file these are bits 0, 400
  // and 799: bit 0 of byte 0, bit 0 of byte 50 and bit 7 of byte 99.
  for (std::size_t bit : {0UL, 8 * good.size() / 2, 8 * good.size() - 1}) {
    std::string flipped = good;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    cases.push_back({fmt::format("bit {} flipped", bit), flipped});
  }
  CipherConfig other_key = default_cipher();
  // Changes one bit and keeps the length, so the file is refused for a key that does not match and
  // not for one of the wrong size.
  other_key.key[0] ^= 1;
  CipherConfig other_nonce = default_cipher();
  other_nonce.nonce[11] ^= 1;
  // Left without its closing brace so that the cases below can append another key or just close
  // it.
  const std::string body = R"({"access_token":"kept?","theme":"Light","connection_mode":"Global")";
  cases.push_back({"another key", sealed(body + "}", other_key)});
  cases.push_back({"another nonce", sealed(body + "}", other_nonce)});
  // Encrypts without trouble, but an empty text is not a JSON document.
  cases.push_back({"empty plaintext", sealed("")});
  // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 is not a valid second byte.
  cases.push_back({"non-UTF-8 plaintext", sealed(body + ",\"refresh_token\":\"\xc3\x28\"}")});
  cases.push_back({"missing theme", sealed(R"({"access_token":"kept?","connection_mode":"Global"})")});
  cases.push_back({"proxy_mode missing a key", sealed(body + R"(,"proxy_mode":{"tun_enabled":false}})")});
  cases.push_back({"duplicated key", sealed(body + R"(,"access_token":"again"})")});
  // A valid document that was never encrypted must not be accepted as a fallback.
  cases.push_back({"plain JSON", body + "}"});

  for (const auto& c : cases) {
    put(c.bytes);
    LogCapture logs;
    auto store = Storage::load(dirs(), default_cipher());
    EXPECT_EQ(store->snapshot(), StorageData{}) << c.why;
    EXPECT_EQ(logs.count(loaded_line), 1U) << c.why;
    // Bad content causes no warning, unlike the unreadable entries tested further down.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.level, spdlog::level::info) << c.why << ": " << line.text;
    // The bad file stays until the next save replaces it.
    EXPECT_TRUE(read_bytes(file()) == c.bytes) << c.why;
  }
}

// A file without the language key must not lose its other settings. Apart from the missing key,
// its values differ from the defaults, so falling back to defaults as a whole would fail.
TEST_F(SettingsStore, FileLackingOnlyLanguageKeepsTheRest) {
  put(sealed(
      R"({"access_token":"a","refresh_token":"r","theme":"Light","connection_mode":"Global",)"
      R"("last_server_id":42,"auto_select_server":false,)"
      R"("proxy_mode":{"tun_enabled":false,"mixed_enabled":true,"mixed_port":2080},"window_position":[10,-20]})"));
  auto store = Storage::load(dirs(), default_cipher());
  EXPECT_EQ(store->language(), Language::System);
  EXPECT_EQ(store->access_token(), "a");
  EXPECT_EQ(store->refresh_token(), "r");
  EXPECT_EQ(store->theme(), Theme::Light);
  EXPECT_EQ(store->connection_mode(), ConnectionMode::Global);
  EXPECT_EQ(store->last_server_id(), 42);
  EXPECT_FALSE(store->auto_select_server());
  EXPECT_EQ(store->proxy_mode(), (ProxyMode{false, true, 2080}));
  EXPECT_EQ(store->window_position(), (std::pair{10, -20}));
}

TEST_F(SettingsStore, CipherPairComesFromTheEnvironmentWithBuildDefaults) {
  {
    // Unsets both variables so that values on the machine running the test cannot hide the
    // built-in pair. The block ends before the custom pair is set.
    kestrune::testing::ScopedEnv env;
    env.set("KESTRUNE_SETTINGS_KEY", std::nullopt).set("KESTRUNE_SETTINGS_NONCE", std::nullopt);
    auto cipher = CipherConfig::from_environment();
    EXPECT_EQ(cipher.key, "Orchard-Lantern-Quiet-Meadow-042");
    EXPECT_EQ(cipher.nonce, "PlumNectar#7");
  }
  kestrune::testing::ScopedEnv env;
  env.set("KESTRUNE_SETTINGS_KEY", "0123456789abcdef0123456789abcdef").set("KESTRUNE_SETTINGS_NONCE", "nonce-nonce!");
  auto custom = CipherConfig::from_environment();
  EXPECT_EQ(custom.key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(custom.nonce, "nonce-nonce!");

  auto store = Storage::load(dirs(), custom);
  store->set_theme(Theme::Light);
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(Storage::load(dirs(), custom)->theme(), Theme::Light);
  // The file now belongs to the custom pair, so the default pair cannot open it and the Light
  // theme must not appear.
  EXPECT_EQ(Storage::load(dirs(), default_cipher())->snapshot(), StorageData{});
}

TEST_F(SettingsStore, KeyOfTheWrongLengthReadsDefaultsAndRefusesToSave) {
  // Encrypted with the full-length key, so there is a good file that a refused save could damage.
  put(sealed(R"({"theme":"Light","connection_mode":"Global"})"));
  const std::string before = read_bytes(file());
  CipherConfig short_key = default_cipher();
  // One character short. Loading treats this like any other failure to decrypt, but saving has to
  // report it, and must do so before touching the file.
  short_key.key.pop_back();
  auto store = Storage::load(dirs(), short_key);
  EXPECT_EQ(store->snapshot(), StorageData{});
  auto saved = store->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, SaveError::Kind::Other);
  EXPECT_EQ(saved.error().message, "Encryption failed");
  EXPECT_TRUE(read_bytes(file()) == before);
}

TEST_F(SettingsStore, SavedFileIsReadableByItsOwnerOnly) {
  auto store = Storage::load(dirs(), default_cipher());
  store->set_access_token("secret");
  ASSERT_TRUE(store->save().has_value());
  // The struct keyword is needed because a function named stat exists as well.
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask 0077 selects the group and other bits. Mode 0600 gives 0 and passes, while 0644 gives
  // 0044 and fails.
  EXPECT_EQ(info.st_mode & 0077, 0U);
  EXPECT_EQ(temporaries_in(file().parent_path()), 0U);
}

TEST_F(SettingsStore, SaveRecreatesAFolderRemovedSinceLoading) {
  auto store = Storage::load(dirs(), default_cipher());
  // Takes away the folder the store chose while loading, so save cannot rely on it still being
  // there.
  fs::remove_all(file().parent_path());
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(document_of(file()), default_document);
}

// A file-size limit binds root too, so it makes the write fail on any machine.
TEST_F(SettingsStore, FailedSaveLeavesThePreviousFileIntact) {
  auto store = Storage::load(dirs(), default_cipher());
  store->set_access_token("before");
  ASSERT_TRUE(store->save().has_value());
  const std::string before = read_bytes(file());

  // 65536 characters, far above the 4096-byte limit set below, so the write cannot complete.
  store->set_access_token(std::string(64 * 1024, 'x'));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. With it ignored, the write fails with an error that save
  // can return.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Limit and signal handling apply to the whole process, so both are put back right after this
  // call, before the assertions that may leave the test early.
  auto saved = store->save();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, SaveError::Kind::Io);
  EXPECT_EQ(saved.error().code, std::errc::file_too_large);
  EXPECT_TRUE(read_bytes(file()) == before);
  // The partly written temporary file must be removed as well, or failed saves would pile up.
  EXPECT_EQ(temporaries_in(file().parent_path()), 0U);
  EXPECT_TRUE(store->access_token() == std::string(64 * 1024, 'x'));  // memory keeps the change
}

// Each of these once aborted, hung or exhausted the client at start, or was overwritten.
TEST_F(SettingsStore, AnEntryThatCannotBeReadGivesDefaultsAndIsNeverOverwritten) {
  struct Case {
    std::string why;
    // Puts the entry at the settings path. It is run per case because all cases share that one
    // path.
    std::function<void()> make;
    std::string reason;
    fs::file_type kept;  // what is still there after the attempt to save
  };
  // 2 * 1024 * 1024 is 2097152 bytes, twice the 1048576 named in the expected message.
  const std::string oversized(2 * 1024 * 1024, 'x');
  const Case cases[] = {
      {"folder", [&] { fs::create_directories(file()); }, "a folder", fs::file_type::directory},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "a FIFO", fs::file_type::fifo},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }, "a device", fs::file_type::symlink},
      {"oversized file", [&] { put(oversized); }, "2097152 bytes, more than 1048576", fs::file_type::regular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Clears the entry of the previous case. A symbolic link is removed itself, without touching
    // its target.
    fs::remove_all(temp_.path() / "config");
    fs::create_directories(file().parent_path());
    c.make();
    LogCapture logs;
    auto store = Storage::load(dirs(), default_cipher());
    EXPECT_EQ(store->snapshot(), StorageData{});
    // On failure the first captured line is printed; the check for an empty list keeps front()
    // valid.
    EXPECT_TRUE(logs.has(spdlog::level::warn, "[Storage] Cannot read " + file().string() + ": " + c.reason))
        << (logs.lines().empty() ? "" : logs.lines().front().text);

    // Memory still accepts changes after an unreadable load; it is the save that must refuse.
    store->set_access_token("new sign-in");
    auto saved = store->save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(
        logs.has(spdlog::level::err, "[Storage] Failed to save " + file().string() + ": the file could not be read"));
    // symlink_status looks at the link itself. Following it would report the device behind it and
    // miss a link that had been replaced.
    EXPECT_EQ(fs::symlink_status(file()).type(), c.kept);
    // Only the regular file can be read back: opening the FIFO would wait for a writer, and
    // /dev/zero never ends.
    if (c.kept == fs::file_type::regular) {
      EXPECT_TRUE(read_bytes(file()) == oversized);
    }
  }
}

TEST_F(SettingsStore, AFailedSaveIsLoggedWithItsReason) {
  fs::create_directories(temp_.path() / "config");
  write_bytes(temp_.path() / "blocker", "a file where a folder belongs");
  // Built directly, because load would pick a folder it can use. The parent of this path is a
  // regular file, so the save has nowhere to write.
  Storage store(temp_.path() / "blocker" / "config.data", StorageData{}, default_cipher());
  LogCapture logs;
  ASSERT_FALSE(store.save().has_value());
  // The expected text ends after the colon, which leaves the wording of the system's reason open.
  EXPECT_TRUE(logs.has(spdlog::level::err,
                       "[Storage] Failed to save " + (temp_.path() / "blocker" / "config.data").string() + ": "));
}

// Removal needs both the config.data.tmp- prefix and enough age. The abandoned file has both, the
// recent one lacks the age, and the unrelated one is just as old but has another name.
TEST_F(SettingsStore, LoadClearsOnlyAbandonedTemporaryFiles) {
  fs::create_directories(file().parent_path());
  const fs::path abandoned = file().parent_path() / "config.data.tmp-AbC123";
  const fs::path recent = file().parent_path() / "config.data.tmp-XyZ789";
  const fs::path unrelated = file().parent_path() / "notes.tmp-AbC123";
  for (const auto& p : {abandoned, recent, unrelated}) write_bytes(p, "partial");
  // Set back by hand because all three files have only just been written. Two hours must lie
  // beyond the age at which load treats a file as abandoned.
  fs::last_write_time(abandoned, fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(unrelated, fs::file_time_type::clock::now() - std::chrono::hours(2));

  // The returned store is not needed, since the cleanup happens during loading.
  Storage::load(dirs(), default_cipher());
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(unrelated));
}

}  // namespace
