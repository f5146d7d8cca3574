/*
 * Drives connection procedures and store changes and checks the desktop notices that come out of
 * them. DesktopNotices is built on the rig's store and service, asks the gate whether it may show
 * anything and hands its notices to a recording notifier, whose list the tests compare. SetUp
 * selects a server and calls start() before a test acts, and the server's name then appears in the
 * connection texts.
 */
#include "notices/desktop_notices.hpp"

#include <gtest/gtest.h>

#include "platform/testing/recording_notifier.hpp"
#include "unit/connection/connection_doubles.hpp"

namespace kestrune::notices {
namespace {

using connection::Procedure;
using platform::NoticeKind;
using Shown = platform::RecordingNotifier::Shown;

vpn::ConnectionKeys keys(std::int64_t id) { return {.connection_id = id, .key = "k", .psk = "p"}; }

class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.select(testing::ConnectionRig::tokyo());
    // The gate gets functions, not values, so a test can flip enabled_ or focused_ after start()
    // and still be obeyed.
    notices_ = std::make_shared<DesktopNotices>(rig_.store, rig_.service, notifier_,
                                                NoticeGate{[this] { return enabled_; }, [this] { return focused_; }});
    notices_->start();
  }
  // Pass false when the test has queued its own answer, or a good key would be queued behind it.
  void connect(bool answered = true) {
    if (answered) rig_.udp->key_answers.push_back(keys(1));
    ASSERT_TRUE(rig_.run(Procedure::Connect));
  }

  // Declared before notices_, so the store and service outlive the fixture's hold on it.
  testing::ConnectionRig rig_;
  std::shared_ptr<platform::RecordingNotifier> notifier_ = std::make_shared<platform::RecordingNotifier>();
  std::shared_ptr<DesktopNotices> notices_;
  bool enabled_ = true;
  bool focused_ = false;
};

TEST_F(Notices, ALostConnectionIsToldOnceThenItsFailureOnceThenItsReturn) {
  connect();
  // Two failed restores (time-outs), then one that succeeds.
  ASSERT_TRUE(rig_.run(Procedure::Restore));
  ASSERT_TRUE(rig_.run(Procedure::Restore));
  // The key is queued only now, as the two restores above count on finding no answer.
  rig_.udp->key_answers.push_back(keys(2));
  ASSERT_TRUE(rig_.run(Procedure::Restore));
  // The second failed restore adds nothing: the loss and the failure are listed once each.
  EXPECT_EQ(notifier_->shown, (std::vector<Shown>{
                                  {NoticeKind::Connection, "Connected", "Your traffic now goes through Tokyo 1."},
                                  {NoticeKind::Connection, "Connection lost", "Restoring the connection to Tokyo 1..."},
                                  {NoticeKind::Connection, "Connection failed", "超时"},
                                  {NoticeKind::Connection, "Connection restored", "Connected to Tokyo 1 again."},
                              }));
}

TEST_F(Notices, AFailedConnectSaysWhyInTheCurrentLanguage) {
  rig_.store.set_language(i18n::Language::Ja);
  rig_.udp->key_answers.push_back(std::unexpected(testing::rejected("access denied")));
  connect(false);
  ASSERT_EQ(notifier_->shown.size(), 1u);
  // The title follows the language in the store; the body carries the failure's own text, which is
  // not translated.
  EXPECT_EQ(notifier_->shown[0].title, "接続に失敗しました");
  EXPECT_EQ(notifier_->shown[0].body, "服务器拒绝: access denied");
}

TEST_F(Notices, AnAvailableUpdateIsToldOnceInItsOwnKind) {
  rig_.store.set_update(updater::update_state::UpdateAvailable{
      .mandatory = false, .file_count = 3, .release_notes = {}, .total_size = 0});
  rig_.store.flush();
  // The same update again, after a flush of its own, so the single notice comes from recognising a
  // repeat and not from both changes being handled in one go.
  rig_.store.set_update(updater::update_state::UpdateAvailable{
      .mandatory = false, .file_count = 3, .release_notes = {}, .total_size = 0});
  rig_.store.flush();
  EXPECT_EQ(
      notifier_->shown,
      (std::vector<Shown>{{NoticeKind::Update, "Update available", "3 files to update. Install them from Settings."}}));
}

// Focus alone closes the gate first, then the preference alone, so either is enough by itself;
// even a mandatory update is held back.
TEST_F(Notices, NothingIsShownWhileTheWindowHasTheFocusOrWithThePreferenceOff) {
  focused_ = true;
  connect();
  focused_ = false;
  enabled_ = false;
  ASSERT_TRUE(rig_.run(Procedure::Disconnect));
  connect();
  rig_.store.set_update(
      updater::update_state::UpdateAvailable{.mandatory = true, .file_count = 1, .release_notes = {}, .total_size = 0});
  rig_.store.flush();
  EXPECT_TRUE(notifier_->shown.empty());
}

}  // namespace
}  // namespace kestrune::notices
