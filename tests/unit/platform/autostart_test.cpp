// The session's autostart entry: how a program path is written into it, and the file itself.
#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_dir.hpp"

namespace {

using namespace kestrune;
namespace kt = kestrune::testing;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DesktopExecArgument, QuotesAndEscapesWhatTheSessionWouldOtherwiseSplitOrExpand) {
  struct Case {
    std::string argument;
    std::optional<std::string> written;
  };
  const Case cases[] = {
      {"/usr/lib/kestrune/kestrune", "/usr/lib/kestrune/kestrune"},
      {"/opt/Kestrune VPN/kestrune", "\"/opt/Kestrune VPN/kestrune\""},
      // Inside quotes " ` $ \ take a backslash, and every backslash is doubled again for the key.
      {"/home/a$b/kestrune", "\"/home/a\\\\$b/kestrune\""},
      {"/home/say \"hi\"/kestrune", "\"/home/say \\\\\"hi\\\\\"/kestrune\""},
      {"/home/back\\slash/kestrune", "\"/home/back\\\\\\\\slash/kestrune\""},
      {"/home/it's/kestrune", "\"/home/it's/kestrune\""},
      // A percent sign would start a field code.
      {"/home/100%/kestrune", "/home/100%%/kestrune"},
      {"/home/100% sure/kestrune", "\"/home/100%% sure/kestrune\""},
      {"/home/line\nbreak/kestrune", std::nullopt},
      {"/home/tab\there/kestrune", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(platform::desktop_exec_argument(c.argument), c.written);
  }
}

TEST(AutostartEntry, StartsTheProgramHiddenUnderTheApplicationsIcon) {
  auto entry = platform::autostart_entry("/opt/Kestrune VPN/kestrune");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kestrune VPN\n"
            "Icon=com.kestrune.Vpn\n"
            "Exec=\"/opt/Kestrune VPN/kestrune\" --hidden\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(platform::autostart_entry("/opt/bad\npath/kestrune"));
}

TEST(XdgAutostart, WritesTheEntryFollowsTheProgramAndRemovesIt) {
  kt::TempDir config;
  auto path = config.path() / "autostart" / "com.kestrune.Vpn.desktop";

  // The autostart folder need not exist yet.
  platform::XdgAutostart first(path, "/usr/lib/kestrune/kestrune");
  ASSERT_TRUE(first.enable());
  EXPECT_EQ(read_text(path), *platform::autostart_entry("/usr/lib/kestrune/kestrune"));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The program moved: the entry follows it.
  platform::XdgAutostart moved(path, "/home/user/kestrune/kestrune");
  ASSERT_TRUE(moved.enable());
  EXPECT_EQ(read_text(path), *platform::autostart_entry("/home/user/kestrune/kestrune"));

  ASSERT_TRUE(moved.disable());
  EXPECT_FALSE(std::filesystem::exists(path));
  // Nothing to remove is no failure.
  EXPECT_TRUE(moved.disable());
  // Only our own entry goes; the folder and its other entries stay.
  EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
}

TEST(XdgAutostart, APathTheSessionCannotStartIsRefusedWithoutWritingAnything) {
  kt::TempDir config;
  auto path = config.path() / "autostart" / "com.kestrune.Vpn.desktop";
  platform::XdgAutostart bad(path, "/opt/line\nbreak/kestrune");
  EXPECT_FALSE(bad.enable());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
