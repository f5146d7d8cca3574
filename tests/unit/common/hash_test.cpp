/*
 * Compares file digests with published SHA-256 answers and with an independent calculation, then
 * checks the error texts for files that cannot be opened or read. Each file test works in its own
 * temporary directory. The remaining tests cover removal of the "sha256:" prefix and the fixed
 * wording of update errors.
 */
#include "kestrunelib/hash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>

#include "support/temp_dir.hpp"

namespace {

using kestrunelib::hash_file;
using kestrunelib::strip_hash_prefix;
using kestrunelib::UpdateError;

void write_file(const std::filesystem::path& path, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the content is on file before it
  // is hashed. Binary mode keeps Windows from rewriting line ends.
  std::ofstream(path, std::ios::binary) << content;
}

#ifndef _WIN32
std::string system_sha256sum(const std::filesystem::path& path) {
  std::string cmd = "sha256sum '" + path.string() + "'";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), &pclose);
  std::array<char, 65> out{};
  // The tool prints 64 hex digits followed by the file name, and only the digits are read. Any
  // failure gives an empty string, which cannot equal a digest.
  if (!pipe || std::fread(out.data(), 1, 64, pipe.get()) != 64) return {};
  return std::string(out.data(), 64);
}
#endif

TEST(HashFile, KnownAnswers) {
  kestrune::testing::TempDir dir;
  struct Case {
    std::string content;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    auto path = dir / "f.bin";
    // Opening for output truncates, so each case replaces the previous content of the same file.
    write_file(path, c.content);
    auto digest = hash_file(path);
    ASSERT_TRUE(digest.has_value()) << digest.error().display();
    EXPECT_EQ(*digest, c.digest);
  }
}

TEST(HashFile, MultiMegabyteFileMatchesSystemSha256sum) {
  kestrune::testing::TempDir dir;
  auto path = dir / "big.bin";
  // The standard fixes this generator's output, so a fixed seed gives the same bytes on every
  // platform. The constant digest used on Windows depends on the seed and the length below.
  std::mt19937 rng(42);
  // That is 3149825 bytes: 384 full buffers and a last partial read of 4097, so a loop that hashed
  // the whole buffer on the final read would give a wrong digest.
  std::string content(3 * 1024 * 1024 + 4097, '\0');  // not a multiple of the 8192-byte buffer
  for (auto& ch : content) ch = static_cast<char>(rng());
  write_file(path, content);

  auto digest = hash_file(path);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->size(), 64u);
#ifdef _WIN32
  // No sha256sum on Windows: the digest of the same bytes as the Linux build computes it.
  EXPECT_EQ(*digest, "ac54c75f61e8df9d8ec501e5884b370e05793fef9d2143851943694ee949bb6e");
#else
  EXPECT_EQ(*digest, system_sha256sum(path));
#endif
}

TEST(HashFile, MissingFileIsAnIoErrorNamingThePath) {
  kestrune::testing::TempDir dir;
  auto path = dir / "absent.bin";
  auto digest = hash_file(path);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().kind, UpdateError::Kind::IoError);
  // The text joins the error kind, the path and the system's reason, so all three are pinned here.
  EXPECT_EQ(digest.error().display(), "IO 错误: 无法打开文件 " + path.string() + ": No such file or directory");
}

TEST(HashFile, DirectoryIsAReadError) {
  kestrune::testing::TempDir dir;
  auto digest = hash_file(dir.path());
  ASSERT_FALSE(digest.has_value());
#ifdef _WIN32
  // Windows refuses to open a folder as a file at all.
  EXPECT_EQ(digest.error().display(), "IO 错误: 无法打开文件 " + dir.path().string() + ": Permission denied");
#else
  // On Linux a directory can be opened and only the first read fails, so the message is the read
  // error, which carries no path.
  EXPECT_EQ(digest.error().display(), "IO 错误: 读取文件失败: Is a directory");
#endif
}

TEST(StripHashPrefix, RemovesOneLeadingPrefixOnly) {
  EXPECT_EQ(strip_hash_prefix("sha256:abc"), "abc");
  // One prefix is removed, not repeatedly; matching is case-sensitive and only at the very start,
  // as the cases below show.
  EXPECT_EQ(strip_hash_prefix("sha256:sha256:abc"), "sha256:abc");
  EXPECT_EQ(strip_hash_prefix("abc"), "abc");
  EXPECT_EQ(strip_hash_prefix("SHA256:abc"), "SHA256:abc");
  EXPECT_EQ(strip_hash_prefix("xsha256:abc"), "xsha256:abc");
  EXPECT_EQ(strip_hash_prefix(""), "");
}

TEST(UpdateErrorDisplay, FixedTexts) {
  using K = UpdateError::Kind;
  EXPECT_EQ(UpdateError::make(K::NetworkError, "x").display(), "网络请求失败: x");
  // The expected digest comes first and the actual one second; different values catch a swap.
  EXPECT_EQ(UpdateError::hash_mismatch("aa", "bb").display(), "Hash 校验失败: 期望 aa, 实际 bb");
  EXPECT_EQ(UpdateError::make(K::InstallError, "y").display(), "安装失败: y");
}

}  // namespace
