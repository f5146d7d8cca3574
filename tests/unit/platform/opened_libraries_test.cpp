// The libraries the client opens only once it needs them (tray, notifications, HTTP): each
// resolves every function it is used through, and one that cannot be opened is an error naming
// it, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "curl/curl_library.hpp"
#include "platform/linux/indicator_library.hpp"
#include "platform/linux/notify_library.hpp"

namespace {

using namespace kestrune::platform::linux_desktop;
namespace curl = kestrune::curl;

template <class... Fn>
void expect_all_set(Fn... fns) {
  for (bool set : {(fns != nullptr)...}) EXPECT_TRUE(set);
}

TEST(OpenedLibraries, TheSystemsLibrariesResolveEveryFunction) {
  const auto& tray = indicator_library();
  ASSERT_TRUE(tray) << tray.error();
  expect_all_set(tray->new_indicator, tray->set_icon_theme_path, tray->set_icon_full, tray->set_title, tray->set_status,
                 tray->get_menu, tray->set_menu);

  auto notify = load_notify_library("libnotify.so.4");
  ASSERT_TRUE(notify) << notify.error();
  expect_all_set(notify->init, notify->uninit, notify->new_notification, notify->update, notify->set_hint,
                 notify->show);

  const auto& http = curl::library();
  ASSERT_TRUE(http) << http.error();
  expect_all_set(http->global_init, http->easy_init, http->easy_setopt, http->easy_perform, http->easy_getinfo,
                 http->easy_strerror, http->easy_cleanup, http->slist_append, http->slist_free_all, http->url,
                 http->url_set, http->url_get, http->url_cleanup, http->free);
  // Opened and initialised once: later callers get the same functions.
  EXPECT_EQ(&curl::library(), &http);
}

TEST(OpenedLibraries, AMissingOrForeignLibraryIsAnErrorNamingIt) {
  struct Loader {
    const char* what;
    std::function<std::string(const std::string&)> error;  // empty when the file loaded
    const char* first_function;
  };
  auto error_of = [](auto loaded) { return loaded ? std::string() : loaded.error(); };
  const Loader loaders[] = {
      {"tray", [&](const std::string& f) { return error_of(load_indicator_library(f)); }, "app_indicator_new"},
      {"notify", [&](const std::string& f) { return error_of(load_notify_library(f)); }, "notify_init"},
      {"curl", [&](const std::string& f) { return error_of(curl::load_curl_library(f)); }, "curl_global_init"},
  };
  for (const auto& loader : loaders) {
    SCOPED_TRACE(loader.what);
    // Missing: the loader's own text names the file.
    auto missing = loader.error("libkestrune-absent.so.7");
    EXPECT_NE(missing.find("libkestrune-absent.so.7"), std::string::npos) << missing;
    // Foreign (libz has none of the functions): the first function that is not there is named.
    auto foreign = loader.error("libz.so.1");
    EXPECT_NE(foreign.find(loader.first_function), std::string::npos) << foreign;
  }
}

}  // namespace
