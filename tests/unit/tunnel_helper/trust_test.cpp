/*
 * Checks which files the helper accepts as safely placed, using a real small tree in a temporary
 * directory. Layout builds a tree that passes, and each test then changes modes or owners in it.
 * The second argument is the user whose entries are accepted besides root's.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "tunnel_helper/trust.hpp"

namespace {

namespace fs = std::filesystem;
using kestrune::tunnel_helper::check_trusted_location;

// The member order matters: folder and file are built from temp, which has to be initialised
// first. Modes are set with chmod because those given at creation depend on the umask.
struct Layout {
  kestrune::testing::TempDir temp;
  fs::path folder = temp / "bin";
  fs::path file = folder / "kestrune-tunnel-helper";
  Layout() {
    fs::create_directories(folder);
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    // The temporary stream closes at the end of this statement, so the file exists before its mode
    // is set.
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0755);
  }
};

TEST(TrustedLocation, AFolderOthersCanWriteIsRefusedUnlessItIsAStickyFolderFurtherUp) {
  struct Case {
    const char* what;
    mode_t folder_mode;
    mode_t file_mode;
    mode_t parent_mode;
    bool trusted;
  };
  // The sticky bit stops others from renaming or deleting entries they do not own, which is enough
  // further up. In the file's own folder they could still add files beside it, so 01777 is refused
  // there.
  const Case cases[] = {
      {"owner-only folders", 0755, 0755, 0755, true},
      {"the file's folder writable by all", 0777, 0755, 0755, false},
      {"the file's folder sticky and writable by all", 01777, 0755, 0755, false},
      {"the file writable by all", 0755, 0757, 0755, false},
      {"a sticky folder further up, like /tmp", 0755, 0755, 01777, true},
      {"a plain folder further up writable by all", 0755, 0755, 0777, false},
  };
  for (const auto& c : cases) {
    Layout layout;
    ::chmod(layout.folder.c_str(), c.folder_mode);
    ::chmod(layout.file.c_str(), c.file_mode);
    ::chmod(layout.temp.path().c_str(), c.parent_mode);
    auto checked = check_trusted_location(layout.file, ::getuid());
    EXPECT_EQ(checked.has_value(), c.trusted) << c.what << ": " << (checked ? "" : checked.error());
    ::chmod(layout.temp.path().c_str(), 0755);
  }
}

TEST(TrustedLocation, EntriesOfAnotherUserAreRefusedAndTheErrorNamesThem) {
  if (::getuid() != 0) GTEST_FAIL() << "runs as root (as ./run test does); needs root to hand a file to another user";
  Layout layout;
  // Only the folder changes hands; the file and the temporary directory stay root's. The error
  // must therefore name the folder, and the last check shows that root's entries are accepted for
  // user 65534 too.
  ASSERT_EQ(::chown(layout.folder.c_str(), 65534, 65534), 0);
  auto checked = check_trusted_location(layout.file, 0);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find(layout.folder.string()), std::string::npos) << checked.error();
  EXPECT_NE(checked.error().find("owned by another user"), std::string::npos) << checked.error();
  // The user who runs the helper himself may own it.
  EXPECT_TRUE(check_trusted_location(layout.file, 65534));
}

TEST(TrustedLocation, AMissingFileIsRefused) {
  kestrune::testing::TempDir temp;
  EXPECT_FALSE(check_trusted_location(temp / "absent", ::getuid()));
}

}  // namespace
