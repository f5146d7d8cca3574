/*
 * Test doubles that give a test full control over when the login page's coroutines continue and
 * what its API answers. Gate and ManualClock both park a coroutine on a timer that never expires
 * by itself and wake it by cancelling that timer, with a shared flag telling a wake-up from a real
 * cancellation. ScriptedLoginApi answers from queues, records its calls and uses a Gate to hold a
 * QR record request. They have no locks and expect to be used on the thread that runs the
 * io_context.
 */
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/sleeper.hpp"
#include "components/login/login_api.hpp"

namespace kestrune::testing {

// Parks a coroutine until the test lets it go; a cancelled wait fails like a timer's.
class Gate {
 public:
  asio::awaitable<void> pass() {
    if (open_) co_return;
    auto timer =
        std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    // Shared with the parked entry because open() drops its copy before the coroutine gets to run
    // and read the flag.
    auto released = std::make_shared<bool>(false);
    parked_.push_back({timer, released});
    std::error_code ec;
    // Release and real cancellation both end the wait with an aborted error, so the error code
    // cannot tell them apart; the flag can.
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!*released) throw std::system_error(asio::error::operation_aborted);
  }
  void close() { open_ = false; }
  // Waiters do not continue inside this call: cancel() only queues their handlers, so the
  // io_context must run afterwards. open_ is set first so that later calls to pass() go straight
  // through.
  void open() {
    open_ = true;
    for (auto& [timer, released] : parked_) {
      *released = true;
      timer->cancel();
    }
    parked_.clear();
  }
  // Counts entries added since the last open(), including waits that were cancelled in the
  // meantime.
  std::size_t parked() const { return parked_.size(); }

 private:
  bool open_ = true;
  std::vector<std::pair<std::shared_ptr<asio::steady_timer>, std::shared_ptr<bool>>> parked_;
};

// A clock moved by hand: waits end only when `advance` passes their due time, in order,
// with the io_context drained after each.
class ManualClock final : public async::Sleeper {
 public:
  explicit ManualClock(asio::io_context& io) : io_(io) {}

  // The due time is counted from the manual now_. Even a zero duration parks until the next
  // advance().
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    auto timer =
        std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    auto fired = std::make_shared<bool>(false);
    waits_.push_back({now_ + duration, timer, fired});
    std::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!*fired) throw std::system_error(asio::error::operation_aborted);
  }

  // Repeats until a poll runs no handler, since a handler may queue others. restart() is needed
  // because poll() stops the context when it runs out of work.
  void settle() {
    io_.restart();
    while (io_.poll() > 0) io_.restart();
  }

  // Steps from one due time to the next, so sleeps begun on the way count too. With a wait due at
  // 500 ms, advance(1500ms) fires it, and if its coroutine then sleeps for 1000 ms, that wait is
  // due at 1500 and fires in the same call.
  void advance(std::chrono::milliseconds by) {
    const auto target = now_ + by;
    settle();
    for (;;) {
      // Drops waits that have fired, which would otherwise be chosen again forever, and those
      // whose coroutine is gone, seen by the timer having no other owner.
      std::erase_if(waits_, [](const Wait& w) { return *w.fired || w.timer.use_count() == 1; });
      auto next =
          std::min_element(waits_.begin(), waits_.end(), [](const Wait& a, const Wait& b) { return a.due < b.due; });
      // A wait due exactly at the target still fires.
      if (next == waits_.end() || next->due > target) break;
      now_ = next->due;
      // Waits with the same due time are released together before any of their coroutines runs.
      for (auto& w : waits_) {
        if (w.due != now_) continue;
        *w.fired = true;
        w.timer->cancel();
      }
      settle();
    }
    now_ = target;
  }

 private:
  struct Wait {
    std::chrono::milliseconds due;
    std::shared_ptr<asio::steady_timer> timer;
    std::shared_ptr<bool> fired;
  };
  asio::io_context& io_;
  std::chrono::milliseconds now_{0};
  std::vector<Wait> waits_;
};

// Answers from per-call scripts (the last entry repeats), counting calls; get-uuid can be
// held at a gate to look at the page while a record is fetched.
class ScriptedLoginApi final : public components::LoginApi {
 public:
  template <typename T>
  using Result = std::expected<T, api::ApiError>;
  using Status = api::models::QrCodeScanRecordStatusModel;
  using Record = api::models::QrCodeScanRecordUuidModel;

  std::deque<Login> passwords{api::models::LoginResponseModel{7, "alice", "a-access", {}, "a-refresh", {}}};
  std::deque<Result<api::models::EmailLoginSendCodeResponseModel>> codes{
      api::models::EmailLoginSendCodeResponseModel{60, 600}};
  std::deque<Login> emails{api::models::LoginResponseModel{8, "mailer", "m-access", {}, "m-refresh", {}}};
  std::deque<Result<Record>> records;  // empty: a new record each call
  std::deque<Result<Status>> statuses{Status{}};
  std::deque<Result<void>> saves{Result<void>{}};

  Gate uuid_gate;
  int record_count = 0;
  std::vector<std::string> polled;  // uuids in order
  std::vector<std::pair<std::string, std::string>> signins, saved;
  std::vector<std::string> code_requests;

  asio::awaitable<Login> password_login(std::string username, std::string password) override {
    signins.emplace_back(username, password);
    co_return next(passwords);
  }
  asio::awaitable<Result<api::models::EmailLoginSendCodeResponseModel>> email_login_send_code(
      std::string email) override {
    code_requests.push_back(email);
    co_return next(codes);
  }
  asio::awaitable<Login> email_login(std::string email, std::string code) override {
    signins.emplace_back(email, code);
    co_return next(emails);
  }
  asio::awaitable<Result<Record>> get_qr_code_uuid() override {
    // Counted before the gate, so a request that is being held already shows in record_count.
    ++record_count;
    co_await uuid_gate.pass();
    if (records.empty()) {
      auto uuid = "uuid-" + std::to_string(record_count);
      co_return Record{uuid, "kestrune://qr-login?uuid=" + uuid};
    }
    co_return next(records);
  }
  asio::awaitable<Result<Status>> check_qr_code_status(std::string uuid) override {
    polled.push_back(uuid);
    co_return next(statuses);
  }
  asio::awaitable<Result<void>> save_tokens(std::string access_token, std::string refresh_token) override {
    saved.emplace_back(access_token, refresh_token);
    co_return next(saves);
  }

 private:
  template <typename T>
  static T next(std::deque<T>& script) {
    // The script must not be empty. The value is copied because the last entry stays in place to
    // answer later calls.
    T value = script.front();
    if (script.size() > 1) script.pop_front();
    return value;
  }
};

}  // namespace kestrune::testing
