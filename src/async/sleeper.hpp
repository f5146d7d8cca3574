#pragma once

#include <chrono>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kestrune::async {

// The page tasks' clock: a steady timer in the application, a hand-moved clock in tests.
// A wait cancelled with its task fails with operation_aborted.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

class SteadySleeper final : public Sleeper {
 public:
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace kestrune::async
