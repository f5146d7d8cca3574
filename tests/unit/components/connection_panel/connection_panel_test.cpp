/*
 * Runs the connection panel against a real store, router and connection service, with scripted
 * network answers and a hand-driven clock. A test mounts the panel, sends commands through the
 * registry, settles the context, then reads the published page state and the recorded calls. Time
 * moves only when the clock is ticked, so each tick lets the panel's loops take one step. Several
 * tests destroy the panel midway to see what stops with it and what the service carries on.
 */
#include <gtest/gtest.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "app/router.hpp"
#include "components/connection_panel/connection_panel.hpp"
#include "unit/connection/connection_doubles.hpp"

namespace {

using namespace kestrune;
namespace kt = kestrune::testing;
using namespace std::chrono_literals;
using components::ConnectionPanel;

// Sleeps end together when the test ticks; a sleep cut short by cancellation fails.
class TickClock final : public async::Sleeper {
 public:
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    durations.push_back(duration);
    // The expiry is never reached, so only a cancel can end the wait.
    auto timer =
        std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    // A tick and a real cancellation both end the wait with the same aborted error; this flag
    // tells them apart. It and the timer are shared because the clock may still hold them after
    // the sleeping coroutine has gone.
    auto ticked = std::make_shared<bool>(false);
    parked_.push_back({timer, ticked});
    std::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!*ticked) throw std::system_error(asio::error::operation_aborted);
  }
  void tick() {
    // Emptying the list first means a tick ends only the sleeps parked so far; a loop that sleeps
    // again waits for the next tick.
    auto parked = std::move(parked_);
    for (auto& [timer, ticked] : parked) {
      *ticked = true;
      timer->cancel();
    }
  }
  std::vector<std::chrono::milliseconds> durations;

 private:
  std::vector<std::pair<std::shared_ptr<asio::steady_timer>, std::shared_ptr<bool>>> parked_;
};

class Panel : public ::testing::Test {
 protected:
  Panel() {
    // Signing in has to come first, or the router would send the move to Home on to the login
    // page.
    store_.set_auth(app::LoggedIn{"alice", 1});
    router_.navigate(app::Route::Home);
  }
  ~Panel() override {
    // The panel goes first and the context then runs, so its cancelled loops unwind while the
    // store and services still exist.
    page_.reset();
    settle();
  }

  void mount() {
    page_ = std::make_unique<ConnectionPanel>(context_, services_.connection);
    settle();
  }
  // Runs the app thread until nothing is left to do now, pool work and the store's
  // watchers included.
  void settle() {
    // Work on another thread can finish at any moment, so one quiet round proves nothing. Five in
    // a row are required, and any handler that runs resets the count. The flush in the middle may
    // queue more handlers, which the poll after it picks up.
    for (int idle = 0; idle < 5;) {
      rig_.io.restart();
      bool ran = rig_.io.run_for(5ms) > 0;
      store_.flush();
      rig_.io.restart();
      ran = rig_.io.poll() > 0 || ran;
      idle = ran ? 0 : idle + 1;
    }
  }
  const nlohmann::json& view() { return store_.pages()["connection_panel"]; }
  // Dispatch returns before the work it starts has finished, so the context is settled before the
  // caller looks at the outcome.
  auto command(const std::string& name) {
    auto result = commands_.dispatch(name, nlohmann::json::object());
    settle();
    return result;
  }

  kt::ConnectionRig rig_;
  app::Store& store_ = rig_.store;
  app::Router router_{store_};
  app::CommandRegistry commands_;
  std::shared_ptr<TickClock> clock_ = std::make_shared<TickClock>();
  // Its initializer uses the rig and the clock, so it must stay declared after both.
  app::AppState services_ = with_service();
  app::PageContext context_{store_, router_, commands_, rig_.io.get_executor(), rig_.io.get_executor(), services_};
  // Declared last of the members so that it would be destroyed before everything its context
  // refers to.
  std::unique_ptr<ConnectionPanel> page_;

 private:
  app::AppState with_service() {
    auto deps = rig_.deps();
    // Swaps in the hand-driven clock; with real sleeps the loops would step on their own.
    deps.sleeper = clock_;
    app::AppState services;
    services.connection = std::make_shared<connection::ConnectionService>(store_, rig_.io.get_executor(), deps);
    return services;
  }
};

TEST_F(Panel, PublishesItsViewAndRunsBothLoopsWhileMounted) {
  mount();
  EXPECT_EQ(view()["button"]["label"], "Select Server");
  EXPECT_EQ(page_->running_tasks(), 2u);
  // Each of the two loops has begun one sleep of a second, which shows both are running.
  EXPECT_EQ(clock_->durations, (std::vector<std::chrono::milliseconds>{1s, 1s}));

  // The command is accepted even though no server is selected; that failure is reported through
  // the page state, not the dispatch result.
  EXPECT_TRUE(command("connection.connect"));
  EXPECT_EQ(view()["error_message"], "Please select a server first");
  EXPECT_EQ(commands_.dispatch("connection.connect", {{"server", 1}}).error(), app::CommandError::InvalidArguments);
}

TEST_F(Panel, ConnectsThroughTheCommandAndRefusesASecondProcedureMeanwhile) {
  rig_.select(kt::ConnectionRig::tokyo());
  rig_.udp->key_answers.push_back(vpn::ConnectionKeys{5, "k", "p"});
  mount();
  // Nothing runs between these three calls, so the last two arrive while the first is under way.
  // They are accepted but start nothing: one key request is made and the final state is connected,
  // not disconnected.
  ASSERT_TRUE(commands_.dispatch("connection.connect", nlohmann::json::object()));
  ASSERT_TRUE(commands_.dispatch("connection.connect", nlohmann::json::object()));
  ASSERT_TRUE(commands_.dispatch("connection.disconnect", nlohmann::json::object()));
  settle();
  EXPECT_EQ(rig_.udp->key_calls.size(), 1u);
  EXPECT_EQ(store_.vpn(), app::VpnState(app::vpn_state::Connected{"Tokyo 1", 5}));
  EXPECT_EQ(view()["status"]["text"], "Connected: Tokyo 1");

  EXPECT_TRUE(command("connection.disconnect"));
  EXPECT_EQ(store_.vpn(), app::VpnState(app::vpn_state::Disconnected{}));
}

TEST_F(Panel, TheLoopsStepWithTheClockAndEndWithThePanel) {
  rig_.select(kt::ConnectionRig::tokyo());
  // The first answer is used up by the ping at mounting and the second by the ping after the tick,
  // hence the 20ms shown.
  rig_.udp->ping_answers = {10u, 20u};
  mount();
  EXPECT_EQ(rig_.udp->ping_calls.size(), 1u);
  clock_->tick();
  settle();
  EXPECT_EQ(rig_.udp->ping_calls.size(), 2u);
  EXPECT_EQ(view()["server_card"]["latency"]["text"], "20ms");

  page_.reset();
  settle();
  // Ticks after the panel is gone, to prove that no loop is left to send a third ping.
  clock_->tick();
  settle();
  EXPECT_EQ(rig_.udp->ping_calls.size(), 2u);
  EXPECT_FALSE(store_.pages().contains("connection_panel"));
  EXPECT_FALSE(commands_.contains("connection.connect"));
}

TEST_F(Panel, AProcedureOutlivesThePanelAndANewPanelCannotStartAnother) {
  rig_.select(kt::ConnectionRig::tokyo());
  rig_.udp->key_answers.push_back(vpn::ConnectionKeys{5, "k", "p"});
  mount();
  ASSERT_TRUE(commands_.dispatch("connection.connect", nlohmann::json::object()));
  // The panel is replaced before the procedure has had a chance to run. The service keeps it
  // going, so the new panel's connect starts no second one and its view shows the first one's
  // result.
  page_.reset();
  page_ = std::make_unique<ConnectionPanel>(context_, services_.connection);
  ASSERT_TRUE(commands_.dispatch("connection.connect", nlohmann::json::object()));
  settle();
  EXPECT_EQ(rig_.udp->key_calls.size(), 1u);
  EXPECT_EQ(store_.vpn(), app::VpnState(app::vpn_state::Connected{"Tokyo 1", 5}));
  EXPECT_EQ(view()["status"]["text"], "Connected: Tokyo 1");

  page_.reset();
  settle();
  EXPECT_FALSE(services_.connection->busy());
  EXPECT_FALSE(store_.pages().contains("connection_panel"));
}

TEST_F(Panel, TheDialogsReconnectRenewsAnExpiredSignIn) {
  rig_.select(kt::ConnectionRig::tokyo());
  rig_.udp->key_answers.push_back(vpn::ConnectionKeys{5, "k", "p"});
  // The reconnect meets this rejection first, renews the sign-in once, and then asks again and
  // gets key 6. Ending with id 6 instead of 5 proves that the retry took place.
  rig_.udp->key_answers.push_back(std::unexpected(kt::rejected("token expired")));
  rig_.udp->key_answers.push_back(vpn::ConnectionKeys{6, "k", "p"});
  rig_.renewer->answers.push_back(kt::renewed("token-2"));
  mount();
  EXPECT_TRUE(command("connection.connect"));
  EXPECT_TRUE(command("connection.reconnect"));
  EXPECT_EQ(rig_.renewer->calls, 1);
  EXPECT_EQ(view()["status"]["text"], "Connected: Tokyo 1");
  EXPECT_EQ(store_.vpn(), app::VpnState(app::vpn_state::Connected{"Tokyo 1", 6}));
}

}  // namespace
