// The update dialog and the check button against a scripted updater and a hand-moved clock.
#include <gtest/gtest.h>

#include <deque>

#include <asio/io_context.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "components/update_dialog/check_update_button.hpp"
#include "components/update_dialog/update_dialog.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "unit/components/login/login_doubles.hpp"

namespace {

using namespace kestrune;
namespace kt = kestrune::testing;
namespace us = updater::update_state;
using kestrunelib::UpdateError;
using nlohmann::json;
using std::chrono::milliseconds;

// Builds an update of `changed.size()` files whose flags say which of them are to be replaced. The
// manifest lists each file, while `data.files` pairs the same entry with its flag. Sizes grow by
// 100 per index, so a total shows which files were counted: `{true, false, true}` gives 2 files
// and 100 + 300 = 400 compressed bytes.
updater::UpdateData data_with(std::vector<bool> changed, bool mandatory = false) {
  updater::UpdateData data;
  data.manifest.mandatory = mandatory;
  data.manifest.release_notes = "Fixes";
  for (std::size_t i = 0; i < changed.size(); ++i) {
    updater::FileInfo info{"file" + std::to_string(i), "h", 10, 100 * (i + 1), "c"};
    data.manifest.files.push_back(info);
    data.files.push_back({info, changed[i]});
  }
  return data;
}

// Checks answer from a script; a download sends its scripted messages the way the manager does
// (posted to the app thread) and then ends with the scripted outcome, optionally at a gate.
class ScriptedUpdater final : public components::Updater {
 public:
  explicit ScriptedUpdater(asio::io_context& io) : io_(io) {}

  // The call is counted before the gate and the answer is picked after it, so a test can see a
  // check in flight. The last answer stays in the queue and is repeated for later checks.
  // `answers` must therefore hold at least one entry, as `front()` needs one.
  asio::awaitable<std::expected<std::optional<updater::UpdateData>, UpdateError>> check() override {
    ++checks;
    co_await check_gate.pass();
    auto next = answers.front();
    if (answers.size() > 1) answers.pop_front();
    co_return next;
  }
  // Records the data it was given, then sends the whole script before it waits at the gate. With
  // the gate closed a test sees the messages arrive while the update still counts as running. The
  // outcome is read only after the gate has been passed.
  asio::awaitable<std::expected<void, UpdateError>> download_and_install(updater::UpdateData data,
                                                                         updater::ProgressSink progress) override {
    downloads.push_back(std::move(data));
    updater::ProgressSender sender(io_.get_executor(), std::move(progress));
    for (const auto& message : messages) sender.send(message);
    co_await download_gate.pass();
    co_return outcome;
  }
  void restart() override { ++restarts; }

  // One successful answer without data, which means there is nothing to update.
  std::deque<std::expected<std::optional<updater::UpdateData>, UpdateError>> answers{std::nullopt};
  std::vector<updater::UpdateState> messages;
  // Default construction holds success, so only a test about failure has to set it.
  std::expected<void, UpdateError> outcome;
  kt::Gate check_gate;
  kt::Gate download_gate;
  int checks = 0;
  int restarts = 0;
  std::vector<updater::UpdateData> downloads;

 private:
  asio::io_context& io_;
};

// Runs the real dialog and button against one store, with the updater and the clock replaced. A
// test sets the state or dispatches a command, lets the clock settle the queued work, and then
// reads the store's state or the page JSON drawn from it. No test runs `io_` itself.
class UpdateDialogTest : public ::testing::Test {
 protected:
  UpdateDialogTest() {
    // The store comes first, then the router that refers to it, then the context that refers to
    // both; the two components are built on that context. The language is fixed to English because
    // the expected labels are English.
    store_ = std::make_unique<app::Store>(app::StoreInit{}, io_.get_executor());
    store_->set_language(i18n::Language::En);
    router_ = std::make_unique<app::Router>(*store_);
    context_.emplace(app::PageContext{*store_, *router_, commands_, io_.get_executor(), io_.get_executor(), services_});
    dialog_ = std::make_unique<components::UpdateDialog>(
        *context_, components::UpdateDialogDeps{updater_, clock_, milliseconds(100)});
    button_ = std::make_unique<components::CheckUpdateButton>(
        *context_, components::CheckUpdateButtonDeps{updater_, clock_, milliseconds(3000)});
    clock_->settle();
  }
  // Both components go first, and what their removal leaves queued is run while the store, the
  // router and the registry still exist.
  ~UpdateDialogTest() override {
    button_.reset();
    dialog_.reset();
    clock_->settle();
  }

  // Settles before returning, so the effects of a command can be asserted on the next line.
  // Success means only that the command was accepted: one that does not fit the current state also
  // succeeds and changes nothing.
  std::expected<void, app::CommandError> command(const std::string& name) {
    auto result = commands_.dispatch(name, json::object());
    clock_->settle();
    return result;
  }
  // Puts an offer in place as a finished check would: the summary goes into the update state and
  // the full data into the pending update. The totals and notes are read from `data` before it is
  // moved away.
  void offer(updater::UpdateData data) {
    auto totals = updater::pending_totals(data.files);
    store_->set_update(us::UpdateAvailable{data.manifest.mandatory, totals.file_count, data.manifest.release_notes,
                                           totals.compressed_bytes});
    store_->set_pending_update(std::move(data));
    clock_->settle();
  }
  const json& dialog() { return store_->pages()["update_dialog"]; }
  const json& button() { return store_->pages()["check_update_button"]; }
  // A null page entry is how a hidden dialog appears; otherwise the face's name is in its content.
  std::string face() { return dialog().is_null() ? "hidden" : dialog()["content"]["face"].get<std::string>(); }

  // Declared before the clock and the updater, whose initialisers use it, and so destroyed after
  // them.
  asio::io_context io_;
  std::shared_ptr<kt::ManualClock> clock_ = std::make_shared<kt::ManualClock>(io_);
  std::shared_ptr<ScriptedUpdater> updater_ = std::make_shared<ScriptedUpdater>(io_);
  app::AppState services_;
  std::unique_ptr<app::Store> store_;
  std::unique_ptr<app::Router> router_;
  app::CommandRegistry commands_;
  // Optional because it needs the store and the router, which exist only once the constructor body
  // has made them.
  std::optional<app::PageContext> context_;
  std::unique_ptr<components::UpdateDialog> dialog_;
  std::unique_ptr<components::CheckUpdateButton> button_;
};

TEST_F(UpdateDialogTest, DismissingFollowsTheClosableRule) {
  struct Case {
    const char* name;
    updater::UpdateState state;
    bool dismissed;
  };
  const Case cases[] = {
      {"optional offer", us::UpdateAvailable{false, 1, "", 1}, true},
      {"mandatory offer", us::UpdateAvailable{true, 1, "", 1}, false},
      {"error", us::Error{"网络请求失败: timeout"}, true},
      {"downloading", us::Downloading{1, 2, 5.0f, "a"}, false},
      {"installing", us::Installing{}, false},
      {"completed", us::Completed{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites whatever the previous case left, so the cases do not depend on each other.
    store_->set_update(c.state);
    clock_->settle();
    ASSERT_TRUE(command("update.close"));
    // Comparing with the flag tests both directions: a dismissed case must end in Idle and hidden,
    // the others must keep a state other than Idle and stay visible.
    EXPECT_EQ(store_->update() == updater::UpdateState(us::Idle{}), c.dismissed);
    EXPECT_EQ(face() == "hidden", c.dismissed);
  }
}

TEST_F(UpdateDialogTest, UpdateNowDownloadsTheChangedFilesAndForwardsEveryMessageInOrder) {
  updater_->messages = {us::Downloading{1, 2, 50.0f, "file0"}, us::Downloading{2, 2, 100.0f, "file2"}, us::Installing{},
                        us::Completed{}};
  // Holds the update open. Otherwise it would finish while the first command settles, and the
  // second press below would not meet a running one.
  updater_->download_gate.close();
  offer(data_with({true, false, true}));
  ASSERT_TRUE(command("update.start"));
  ASSERT_EQ(updater_->downloads.size(), 1u);
  // The updater receives the complete data, including the unchanged `file1` with its flag, not a
  // filtered list.
  EXPECT_EQ(updater_->downloads[0], data_with({true, false, true}));
  // The messages of a running update land while it runs; a second press starts nothing.
  EXPECT_EQ(store_->update(), updater::UpdateState(us::Completed{}));
  ASSERT_TRUE(command("update.start"));
  EXPECT_EQ(updater_->downloads.size(), 1u);
  EXPECT_EQ(face(), "completed");
  EXPECT_EQ(dialog()["closable"], false);
  updater_->download_gate.open();
  clock_->settle();
  // A successful outcome adds no state of its own after the last message.
  EXPECT_EQ(store_->update(), updater::UpdateState(us::Completed{}));

  ASSERT_TRUE(command("update.restart"));
  EXPECT_EQ(updater_->restarts, 1);
}

TEST_F(UpdateDialogTest, StartingShowsTheFirstProgressAtOnce) {
  updater_->download_gate.close();
  // No messages are scripted, so the progress asserted below comes from the dialog itself. Its
  // total is 2 because only two of the three files are changed.
  offer(data_with({true, true, false}));
  ASSERT_TRUE(command("update.start"));
  EXPECT_EQ(store_->update(), updater::UpdateState(us::Downloading{0, 2, 0.0f, ""}));
  EXPECT_EQ(dialog()["content"]["heading"], "Downloading update... (0/2)");
  EXPECT_EQ(dialog()["content"]["progress_style"], "width: 0.0%");
  // Lets the waiting download finish before the fixture is taken down.
  updater_->download_gate.open();
  clock_->settle();
}

TEST_F(UpdateDialogTest, AFailureEndsInTheErrorFaceAfterEveryProgressMessage) {
  updater_->messages = {us::Downloading{1, 3, 10.0f, "file0"}, us::Downloading{1, 3, 100.0f, "file0"}};
  updater_->outcome = std::unexpected(
      UpdateError::make(UpdateError::Kind::DownloadError, "HTTP 404 Not Found: object not found for file1"));
  offer(data_with({true, true, true}));
  ASSERT_TRUE(command("update.start"));
  // The messages are posted while the outcome is returned directly, so the error must still be
  // applied last. If it overtook them, the state would end as Downloading. The text is the error
  // kind's prefix followed by the detail.
  EXPECT_EQ(store_->update(),
            updater::UpdateState(us::Error{"下载失败: HTTP 404 Not Found: object not found for file1"}));
  EXPECT_EQ(face(), "error");
  EXPECT_EQ(dialog()["closable"], true);

  // "Close" returns to Idle and the button offers the check again.
  ASSERT_TRUE(command("update.close"));
  EXPECT_EQ(face(), "hidden");
  EXPECT_EQ(button()["label"], "Check for Updates");
}

TEST_F(UpdateDialogTest, ActionsOutsideTheirFaceDoNothing) {
  // No data behind the offer, restart before completion.
  store_->set_update(us::UpdateAvailable{false, 1, "", 1});
  clock_->settle();
  ASSERT_TRUE(command("update.start"));
  EXPECT_TRUE(updater_->downloads.empty());
  ASSERT_TRUE(command("update.restart"));
  EXPECT_EQ(updater_->restarts, 0);
  // An argument the command does not take makes the dispatch itself fail, unlike the accepted but
  // ineffective commands above.
  EXPECT_FALSE(commands_.dispatch("update.close", json{{"now", true}}).has_value());
}

TEST_F(UpdateDialogTest, FastProgressIsRedrawnAtAPaceButTheStateKeepsEveryMessage) {
  updater_->download_gate.close();
  std::vector<std::string> drawn;
  // Collects each distinct text drawn on the downloading face. Patches without pages, a hidden
  // dialog and other faces are skipped, and a text equal to the last one is not added again.
  auto listener = store_->listen([&](const json& patch) {
    if (!patch.contains("pages")) return;
    const auto& view = patch["pages"]["update_dialog"];
    if (view.is_null() || view["content"]["face"] != "downloading") return;
    auto text =
        view["content"]["heading"].get<std::string>() + " " + view["content"]["progress_text"].get<std::string>();
    if (drawn.empty() || drawn.back() != text) drawn.push_back(text);
  });
  offer(data_with({true, true}));
  ASSERT_TRUE(command("update.start"));
  // A thousand chunks of the first file, each in a turn of its own, within one pause.
  std::vector<updater::UpdateState> states;
  for (int i = 1; i <= 1000; ++i) {
    // Steps of 0.1 percent from 0.1 to 100.0. The manual clock is not advanced in this loop, so
    // the 100 ms pause cannot run out.
    store_->set_update(us::Downloading{1, 2, static_cast<float>(i) / 10.0f, "file0"});
    clock_->settle();
    states.push_back(store_->update());
  }
  EXPECT_EQ(states.back(), updater::UpdateState(us::Downloading{1, 2, 100.0f, "file0"}));
  // Two texts for a thousand updates: the starting 0/2, then 1/2 at 0.1%, drawn at once because
  // the file number changed. The other 999 figures reach only the state.
  EXPECT_EQ(drawn, (std::vector<std::string>{"Downloading update... (0/2) 0.0%", "Downloading update... (1/2) 0.1%"}));

  // When the pause is over the newest figure is drawn; an unchanged figure draws nothing.
  clock_->advance(milliseconds(100));
  EXPECT_EQ(drawn.back(), "Downloading update... (1/2) 100.0%");
  EXPECT_EQ(drawn.size(), 3u);

  // Another file is drawn at once, even within the pause.
  store_->set_update(us::Downloading{2, 2, 0.5f, "file1"});
  clock_->settle();
  EXPECT_EQ(drawn.back(), "Downloading update... (2/2) 0.5%");
  // So is the end of the download.
  store_->set_update(us::Installing{});
  clock_->settle();
  EXPECT_EQ(face(), "installing");
  // The listener refers to the local `drawn`, and the fixture's destructor settles once more after
  // that vector is gone, so it has to be removed here.
  store_->unsubscribe(listener);
  updater_->download_gate.open();
  clock_->settle();
}

TEST_F(UpdateDialogTest, ManualCheckOutcomes) {
  struct Case {
    const char* name;
    std::expected<std::optional<updater::UpdateData>, UpdateError> answer;
    updater::UpdateState after;
    const char* label;
    bool pending;
  };
  // The case that finds work stands last because the assertions after the loop read the offer it
  // leaves. Its 400 bytes are files 0 and 2, 100 + 300.
  const Case cases[] = {
      {"nothing to do", std::optional<updater::UpdateData>{}, us::UpToDate{}, "Already up to date ✓", false},
      {"failure",
       std::unexpected(UpdateError::make(UpdateError::Kind::NetworkError, "HTTP 503 Service Unavailable: busy")),
       us::Error{"网络请求失败: HTTP 503 Service Unavailable: busy"}, "Retry Check", false},
      {"found work", std::optional(data_with({true, false, true}, true)), us::UpdateAvailable{true, 2, "Fixes", 400},
       "Found updates 2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous outcome and its data, so that `pending` reflects this case's answer
    // alone.
    store_->set_update(us::Idle{});
    store_->set_pending_update(std::nullopt);
    updater_->answers = {c.answer};
    // Keeps the check in flight long enough to see the busy button.
    updater_->check_gate.close();
    ASSERT_TRUE(command("update.check"));
    EXPECT_EQ(store_->update(), updater::UpdateState(us::Checking{}));
    EXPECT_EQ(button(), json({{"label", "Checking..."}, {"class", "btn btn-secondary"}, {"disabled", true}}));
    // A click while the check runs starts no second one.
    ASSERT_TRUE(command("update.check"));
    updater_->check_gate.open();
    clock_->settle();
    EXPECT_EQ(store_->update(), c.after);
    EXPECT_EQ(button()["label"], c.label);
    EXPECT_EQ(store_->pending_update().has_value(), c.pending);
  }
  // Two commands in each of three cases, but one check per case.
  EXPECT_EQ(updater_->checks, 3);
  EXPECT_EQ(face(), "available");
  EXPECT_EQ(dialog()["content"]["mandatory_notice"], "⚠️ This is a mandatory update, please update now");
}

TEST_F(UpdateDialogTest, UpToDateTurnsBackIntoTheCheckButtonAfterThreeSeconds) {
  // Uses the default answer, so the check ends as up to date.
  ASSERT_TRUE(command("update.check"));
  EXPECT_EQ(button()["label"], "Already up to date ✓");
  // 2999 ms is one short of the configured 3000; the single millisecond below reaches the limit
  // exactly.
  clock_->advance(milliseconds(2999));
  EXPECT_EQ(button()["label"], "Already up to date ✓");
  clock_->advance(milliseconds(1));
  EXPECT_EQ(store_->update(), updater::UpdateState(us::Idle{}));
  EXPECT_EQ(button()["label"], "Check for Updates");
}

TEST_F(UpdateDialogTest, NoCheckStartsWhileAnUpdateRunsOrWaitsForTheRestart) {
  for (updater::UpdateState state : {updater::UpdateState(us::Downloading{1, 1, 3.0f, "a"}),
                                     updater::UpdateState(us::Installing{}), updater::UpdateState(us::Completed{})}) {
    store_->set_update(state);
    clock_->settle();
    // The command is accepted in these states, yet neither the state nor the check counter moves.
    ASSERT_TRUE(command("update.check"));
    EXPECT_EQ(store_->update(), state);
  }
  EXPECT_EQ(updater_->checks, 0);
}

TEST_F(UpdateDialogTest, LeavingTheSettingsPageNeverLeavesTheButtonBusyOrStale) {
  updater_->check_gate.close();
  ASSERT_TRUE(command("update.check"));
  // Destroying the button in mid-check must put the state back to Idle, as Checking would
  // otherwise remain with no button left to end it.
  button_.reset();
  clock_->settle();
  EXPECT_EQ(store_->update(), updater::UpdateState(us::Idle{}));

  // With the gate open, the new button's check runs through, which shows that the abandoned one
  // does not block it.
  updater_->check_gate.open();
  button_ = std::make_unique<components::CheckUpdateButton>(
      *context_, components::CheckUpdateButtonDeps{updater_, clock_, milliseconds(3000)});
  ASSERT_TRUE(command("update.check"));
  EXPECT_EQ(store_->update(), updater::UpdateState(us::UpToDate{}));
  // Here the button goes during the three seconds of the up-to-date label. The clock is not
  // advanced, so the return to Idle comes from the removal, not from the timer.
  button_.reset();
  clock_->settle();
  EXPECT_EQ(store_->update(), updater::UpdateState(us::Idle{}));
}

TEST_F(UpdateDialogTest, TextsFollowTheLanguage) {
  store_->set_update(us::Installing{});
  clock_->settle();
  EXPECT_EQ(dialog()["content"]["message"], "Installing update, please wait...");
  // The update state stays the same, so the new texts are due to the language change alone. They
  // are compared only as being different from the English ones.
  store_->set_language(i18n::Language::ZhCN);
  clock_->settle();
  EXPECT_NE(dialog()["content"]["message"], "Installing update, please wait...");
  EXPECT_NE(button()["label"], "Check for Updates");
}

}  // namespace

// The package manager's installation: the same offer, but it leads to the download page.
TEST_F(UpdateDialogTest, AManagedInstallationOffersTheDownloadPageAndNeverDownloads) {
  platform::RecordingUrlOpener opener;
  // The first dialog is removed before its replacement is built; assigning alone would construct
  // the second while the first still existed.
  dialog_.reset();
  components::UpdateDialogDeps deps{updater_, clock_, milliseconds(100)};
  deps.managed = components::ManagedInstall{"https://kestrune.example/download", &opener};
  dialog_ = std::make_unique<components::UpdateDialog>(*context_, deps);

  for (bool mandatory : {false, true}) {
    SCOPED_TRACE(mandatory ? "mandatory" : "optional");
    offer(data_with({true, false}, mandatory));
    ASSERT_EQ(face(), "available");
    // A mutable copy, in which reading an absent key yields null. The `update_now` check therefore
    // holds whether the field is null or left out.
    auto content = dialog()["content"];
    EXPECT_EQ(content["update_now"], nullptr);
    EXPECT_EQ(content["download_page"], "Open Download Page");
    EXPECT_EQ(content["managed_notice"],
              "Your system's package manager updates this installation. The new version is also on the download "
              "page.");
    // The program cannot take even a mandatory update here, so the offer can be set aside.
    EXPECT_EQ(dialog()["closable"], true);
    EXPECT_EQ(content["remind_later"], "Remind Later");

    ASSERT_TRUE(command("update.start"));
    EXPECT_EQ(face(), "available");
    EXPECT_TRUE(updater_->downloads.empty());
  }

  // The mandatory offer from the last round is still showing. Opening the page also ends that
  // offer, which is why the repeated command finds nothing to open.
  ASSERT_TRUE(command("update.open_download_page"));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://kestrune.example/download"});
  EXPECT_EQ(face(), "hidden");
  // Nothing is on offer any more: the command does nothing.
  ASSERT_TRUE(command("update.open_download_page"));
  EXPECT_EQ(opener.opened.size(), 1u);
  EXPECT_TRUE(updater_->downloads.empty());
}
