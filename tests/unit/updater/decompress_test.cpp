#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "kestrunelib/hash.hpp"
#include "support/temp_dir.hpp"
#include "updater/downloader.hpp"

namespace kestrune::updater {
namespace {

std::string compress(const std::string& data) {
  // ZSTD_compressBound is the worst case for this size, so compression cannot run out of room; the
  // string is then cut to the bytes really used.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

std::string sha256(const std::string& data) {
  kestrunelib::Sha256 sha;
  sha.update(data);
  return sha.finish_hex();
}

// The temporary stream closes at the end of the statement, so the data is on disk before
// decompress_file opens the path.
void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DecompressFile, RestoresLargeAndMultiFrameInputAndHashesIt) {
  kestrune::testing::TempDir dir;
  std::string data;
  for (std::int64_t i = 0; i < 400000; ++i) data += static_cast<char>('a' + (i * 7919) % 26);  // several output blocks
  for (const std::string& compressed :
       {compress(data), compress(data.substr(0, 1000)) + compress(data.substr(1000)), compress("")}) {
    write(dir / "in.zst", compressed);
    auto digest = decompress_file(dir / "in.zst", dir / "out");
    ASSERT_TRUE(digest.has_value()) << digest.error().display();
    auto out = read(dir / "out");
    EXPECT_EQ(*digest, sha256(out));
    EXPECT_TRUE(out == data || out.empty());
  }
}

TEST(DecompressFile, TruncatedOrCorruptInputIsADecompressionError) {
  kestrune::testing::TempDir dir;
  auto compressed = compress(std::string(200000, 'x') + "tail");
  struct Case {
    std::string name;
    std::string input;
  };
  // The first input is a valid frame without its last 3 bytes: the decoder meets nothing wrong
  // until the input runs out, and that must count as an error too.
  const Case cases[] = {
      {"truncated", compressed.substr(0, compressed.size() - 3)},
      {"garbage", "this is not zstd data at all"},
  };
  for (const auto& c : cases) {
    write(dir / "in.zst", c.input);
    auto digest = decompress_file(dir / "in.zst", dir / "out");
    ASSERT_FALSE(digest.has_value()) << c.name;
    EXPECT_EQ(digest.error().kind, kestrunelib::UpdateError::Kind::IoError);
    EXPECT_TRUE(digest.error().message.starts_with("Decompression error: ")) << digest.error().message;
  }
}

TEST(DecompressFile, OutputPastTheDeclaredSizeIsRefusedBeforeItIsWritten) {
  kestrune::testing::TempDir dir;
  const std::string data(8 * 1024 * 1024, '\0');  // a few kilobytes compressed
  write(dir / "in.zst", compress(data));
  auto bomb = decompress_file(dir / "in.zst", dir / "out", 100000);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().message, "Decompression error: output larger than its declared 100000 bytes");
  // The file may hold what was unpacked before the limit was hit, but not a byte beyond it.
  EXPECT_LE(std::filesystem::file_size(dir / "out"), 100000u);

  // The limit is inclusive: output of exactly the declared size passes. The same output path is
  // used again, so what the refused run left there must be replaced.
  auto exact = decompress_file(dir / "in.zst", dir / "out", data.size());
  ASSERT_TRUE(exact.has_value()) << exact.error().display();
  EXPECT_EQ(*exact, sha256(data));
  EXPECT_EQ(size_limit(0), undeclared_size_limit) << "no declared size: the ceiling applies";
}

TEST(StagingPaths, DerivedFromTheFinalPathInsideTheWorkingDirectory) {
  // The last extension is replaced rather than added to, so core.dll becomes core.zst.tmp for the
  // download and core.tmp for the unpacked data. All three share one folder.
  auto p = staging_paths("/tmp/kestrune-update-abc123", "bin/core.dll");
  EXPECT_EQ(p.final_path, std::filesystem::path("/tmp/kestrune-update-abc123/bin/core.dll"));
  EXPECT_EQ(p.download_path, std::filesystem::path("/tmp/kestrune-update-abc123/bin/core.zst.tmp"));
  EXPECT_EQ(p.decompress_path, std::filesystem::path("/tmp/kestrune-update-abc123/bin/core.tmp"));
}

TEST(CreateWorkDir, NamesAPrivateDirectoryWithSixRandomCharacters) {
  kestrune::testing::TempDir root;
  auto a = create_work_dir(root.path());
  auto b = create_work_dir(root.path());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  auto name = a->filename().string();
  ASSERT_EQ(name.size(), std::string("kestrune-update-").size() + 6);
  EXPECT_TRUE(name.starts_with("kestrune-update-"));
  for (char c : name.substr(16)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  auto missing = create_work_dir(root / "absent");
  ASSERT_FALSE(missing.has_value());
#ifdef _WIN32
  // Windows keeps it private through the user's own temporary folder, and words the error its way.
  EXPECT_EQ(missing.error().display(), "IO 错误: File not found");
#else
  EXPECT_EQ(std::filesystem::status(*a).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(missing.error().display(), "IO 错误: No such file or directory");
#endif
}

}  // namespace
}  // namespace kestrune::updater
