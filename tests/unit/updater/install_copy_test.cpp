#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "updater/installer.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A destination that is locked against renaming, as a loaded library is on some systems.
class LockedAgainstRename : public FileOps {
 public:
  std::error_code rename(const fs::path&, const fs::path&) override {
    return std::make_error_code(std::errc::device_or_resource_busy);
  }
};

TEST(InstallByCopy, LockedFileWithoutBackupIsStillOverwritten) {
  kestrune::testing::TempDir dir;
  kestrune::testing::LogCapture log;
  write(dir / "new.dll", "new");
  write(dir / "lib.dll", "old");
  LockedAgainstRename files;
  auto result = install_by_copy(files, dir / "new.dll", dir / "lib.dll", "lib.dll");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(read(dir / "lib.dll"), "new");
  EXPECT_TRUE(log.has(spdlog::level::warn, "Failed to backup lib.dll: Device or resource busy"));
}

TEST(InstallByCopy, ParentDirectoriesAreCreatedAndTheBackupRemoved) {
  kestrune::testing::TempDir dir;
  write(dir / "src.bin", "new");
  FileOps files;
  ASSERT_TRUE(install_by_copy(files, dir / "src.bin", dir / "a/b/c.bin", "a/b/c.bin").has_value());
  EXPECT_EQ(read(dir / "a/b/c.bin"), "new");
  write(dir / "src.bin", "newer");
  ASSERT_TRUE(install_by_copy(files, dir / "src.bin", dir / "a/b/c.bin", "a/b/c.bin").has_value());
  EXPECT_EQ(read(dir / "a/b/c.bin"), "newer");
  EXPECT_FALSE(fs::exists(dir / "a/b/c.bak"));
}

}  // namespace
}  // namespace kestrune::updater
