// The client's notifications as the desktop's notification service receives them: a mock
// service (python3-dbusmock's notification_daemon) on a private session bus records each call.
#include <gtest/gtest.h>

#include "notices/desktop_notices.hpp"
#include "platform/linux/desktop_notifier.hpp"
#include "private_bus.hpp"
#include "unit/connection/connection_doubles.hpp"

namespace kestrune {
namespace {

namespace kt = kestrune::testing;
using connection::Procedure;

// One recorded Notify call, cut down to what the test compares. The fields come from arguments 1,
// 3, 4 and 6 of the call; desktop_entry stays empty when the hints hold no such string.
struct NotifyCall {
  std::uint32_t replaces = 0;
  std::string summary;
  std::string body;
  std::string desktop_entry;
};

// The bus and its mock live for the whole suite, while the control connection and the rig are new
// for each test. Nothing here clears the mock's record between tests, so the call indexes and
// notification ids a test expects count from the start of the suite.
class NotificationsOnTheBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new kt::PrivateBus();
    ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus_->start_mock("notification_daemon", "org.freedesktop.Notifications", false));
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    control_ = bus_->connect();
    ASSERT_NE(control_, nullptr);
    // The expected texts name this server as "Tokyo 1", so the selection has to be made before a
    // test connects.
    rig_.select(kt::ConnectionRig::tokyo());
  }
  void TearDown() override { g_object_unref(control_); }

  // The Notify calls the mock has seen so far.
  std::vector<NotifyCall> calls() {
    // A failed GetCalls gives an empty list, which wait_for_calls treats as "nothing yet" and asks
    // again.
    GVariant* reply = nullptr;
    if (!kt::call(control_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                  "org.freedesktop.DBus.Mock", "GetCalls", nullptr, &reply))
      return {};
    std::vector<NotifyCall> out;
    // The reply is a tuple whose first child is the array of calls. Each child fetched this way is
    // a new reference, hence the matching unref for every one.
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* entry = g_variant_get_child_value(list, i);  // (t s av)
      const gchar* method = nullptr;
      // "&s" lends a pointer into entry instead of copying, so method may be read only until entry
      // is released at the end of the loop body.
      g_variant_get_child(entry, 1, "&s", &method);
      if (std::string_view(method) == "Notify") {
        GVariant* args = g_variant_get_child_value(entry, 2);
        // The arguments are an array of variants, so each one is unwrapped first. The value holds
        // its own reference after the box is released, and the caller has to unref it.
        auto arg = [&](gsize n) {
          GVariant* boxed = g_variant_get_child_value(args, n);
          GVariant* value = g_variant_get_variant(boxed);
          g_variant_unref(boxed);
          return value;
        };
        NotifyCall call;
        GVariant* v = arg(1);
        call.replaces = g_variant_get_uint32(v);
        g_variant_unref(v);
        v = arg(3);
        call.summary = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        v = arg(4);
        call.body = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        v = arg(6);
        // The lookup gives null when the hint is absent or is not a string, so only a real string
        // is read and released.
        if (GVariant* entry_hint = g_variant_lookup_value(v, "desktop-entry", G_VARIANT_TYPE_STRING)) {
          call.desktop_entry = g_variant_get_string(entry_hint, nullptr);
          g_variant_unref(entry_hint);
        }
        g_variant_unref(v);
        g_variant_unref(args);
        out.push_back(std::move(call));
      }
      g_variant_unref(entry);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return out;
  }
  // Polls every 20 ms because the calls reach the mock through another process. It may return more
  // than count entries, which is why the test checks the exact size afterwards.
  std::vector<NotifyCall> wait_for_calls(std::size_t count) {
    for (;;) {
      auto seen = calls();
      if (seen.size() >= count) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static kt::PrivateBus* bus_;
  GDBusConnection* control_ = nullptr;
  kt::ConnectionRig rig_;
};

kt::PrivateBus* NotificationsOnTheBus::bus_ = nullptr;

TEST_F(NotificationsOnTheBus, EachKindReplacesItsOwnPreviousNotificationWithTheClientsTexts) {
  auto notifier = std::make_shared<platform::linux_desktop::DesktopNotifier>("Kestrune VPN", "com.kestrune.Vpn");
  auto notices = std::make_shared<notices::DesktopNotices>(
      rig_.store, rig_.service, notifier, notices::NoticeGate{[] { return true; }, [] { return false; }});
  notices->start();
  rig_.store.set_language(i18n::Language::ZhCN);

  // One key answer serves Connect and leaves none for Restore. The expected total is therefore one
  // notice for connecting, two for the failed restore and one for the update: 4 calls.
  rig_.udp->key_answers.push_back(vpn::ConnectionKeys{.connection_id = 1, .key = "k", .psk = "p"});
  ASSERT_TRUE(rig_.run(Procedure::Connect));
  ASSERT_TRUE(rig_.run(Procedure::Restore));  // no answer: lost, then failed
  rig_.store.set_update(updater::update_state::UpdateAvailable{
      .mandatory = false, .file_count = 2, .release_notes = {}, .total_size = 0});
  rig_.store.flush();

  auto seen = wait_for_calls(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].summary, "已连接");
  EXPECT_EQ(seen[0].body, "流量现在经由 Tokyo 1");
  // In the notification protocol a replaces value of 0 asks for a new notification; any other
  // value names the one to overwrite.
  EXPECT_EQ(seen[0].replaces, 0u);
  EXPECT_EQ(seen[0].desktop_entry, "com.kestrune.Vpn");
  EXPECT_EQ(seen[1].summary, "连接已中断");
  EXPECT_EQ(seen[1].body, "正在恢复与 Tokyo 1 的连接…");
  EXPECT_EQ(seen[2].summary, "连接失败");
  EXPECT_EQ(seen[2].body, "超时");
  // The mock numbers notifications from 1: the connection's first one is replaced each time.
  EXPECT_EQ(seen[1].replaces, 1u);
  EXPECT_EQ(seen[2].replaces, 1u);
  EXPECT_EQ(seen[3].summary, "有可用更新");
  EXPECT_EQ(seen[3].body, "有 2 个文件待更新，可在设置中安装");
  EXPECT_EQ(seen[3].replaces, 0u) << "an update does not replace a connection notice";
}

}  // namespace
}  // namespace kestrune
