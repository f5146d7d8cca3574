// The desktop libraries the client opens only once it needs them: each resolves every function
// it is used through, and one that cannot be opened is an error naming it, never a crash.
#include <gtest/gtest.h>

#include "platform/linux/indicator_library.hpp"
#include "platform/linux/notify_library.hpp"

namespace {

using namespace kestrune::platform::linux_desktop;

TEST(OpenedLibraries, TheTrayLibraryOfTheSystemResolvesEveryFunction) {
  const auto& library = indicator_library();
  ASSERT_TRUE(library) << library.error();
  for (const void* fn :
       {reinterpret_cast<const void*>(library->new_indicator),
        reinterpret_cast<const void*>(library->set_icon_theme_path),
        reinterpret_cast<const void*>(library->set_icon_full), reinterpret_cast<const void*>(library->set_title),
        reinterpret_cast<const void*>(library->set_status), reinterpret_cast<const void*>(library->get_menu),
        reinterpret_cast<const void*>(library->set_menu)})
    EXPECT_NE(fn, nullptr);
}

TEST(OpenedLibraries, TheNotificationLibraryResolvesEveryFunction) {
  auto library = load_notify_library("libnotify.so.4");
  ASSERT_TRUE(library) << library.error();
  for (const void* fn :
       {reinterpret_cast<const void*>(library->init), reinterpret_cast<const void*>(library->uninit),
        reinterpret_cast<const void*>(library->new_notification), reinterpret_cast<const void*>(library->update),
        reinterpret_cast<const void*>(library->set_hint), reinterpret_cast<const void*>(library->show)})
    EXPECT_NE(fn, nullptr);
}

TEST(OpenedLibraries, AMissingOrForeignLibraryIsAnErrorNamingIt) {
  // Missing: the loader's own text names the file. Foreign (libz has none of the functions):
  // the first function that is not there is named.
  auto tray = load_indicator_library("libkestrune-absent.so.7");
  ASSERT_FALSE(tray);
  EXPECT_NE(tray.error().find("libkestrune-absent.so.7"), std::string::npos) << tray.error();
  auto notify = load_notify_library("libkestrune-absent.so.7");
  ASSERT_FALSE(notify);
  EXPECT_NE(notify.error().find("libkestrune-absent.so.7"), std::string::npos) << notify.error();

  auto foreign_tray = load_indicator_library("libz.so.1");
  ASSERT_FALSE(foreign_tray);
  EXPECT_NE(foreign_tray.error().find("app_indicator_new"), std::string::npos) << foreign_tray.error();
  auto foreign_notify = load_notify_library("libz.so.1");
  ASSERT_FALSE(foreign_notify);
  EXPECT_NE(foreign_notify.error().find("notify_init"), std::string::npos) << foreign_notify.error();
}

}  // namespace
