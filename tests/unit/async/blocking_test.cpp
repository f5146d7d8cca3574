/*
 * Checks that run_blocking moves work to a thread pool, brings the result back to the awaiting
 * coroutine's thread, and leaves no copy of the work behind.
 */
#include "async/blocking.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <expected>
#include <memory>
#include <thread>

namespace {

// Without a default constructor here, std::expected<NoDefault, int> has none either, so
// run_blocking must carry the result without first creating an empty one.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(RunBlocking, WorkRunsOnThePoolAndResultReturnsToTheCallerThread) {
  asio::io_context app;
  asio::thread_pool pool(2);
  std::thread::id app_thread, work_thread, resumed_thread;
  // Starts as an error, so a value afterwards can only have come from the awaited work.
  std::expected<NoDefault, int> result = std::unexpected(0);

  asio::co_spawn(
      app,
      [&]() -> asio::awaitable<void> {
        app_thread = std::this_thread::get_id();
        result = co_await kestrune::async::run_blocking(pool.get_executor(), [&] {
          work_thread = std::this_thread::get_id();
          return std::expected<NoDefault, int>(NoDefault(7));
        });
        resumed_thread = std::this_thread::get_id();
      },
      asio::detached);
  app.run();
  pool.join();

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->value, 7);
  EXPECT_NE(work_thread, app_thread);
  EXPECT_EQ(resumed_thread, app_thread);
}

}  // namespace

namespace {

TEST(RunBlocking, WorkThatOwnsStateReleasesItExactlyOnce) {
  asio::io_context app;
  asio::thread_pool pool(1);
  auto owned = std::make_shared<int>(3);
  int seen = 0;
  asio::co_spawn(
      app,
      [&]() -> asio::awaitable<void> {
        auto work = [owned] { return *owned; };  // named: see the note in run_blocking
        seen = co_await kestrune::async::run_blocking(pool.get_executor(), std::move(work));
      },
      asio::detached);
  app.run();
  // Joining ends the worker before the count is read. Only the test's own pointer may remain; a
  // leaked copy of the work would leave 2, and a double release would drop it too low.
  pool.join();
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(owned.use_count(), 1);
}

}  // namespace
