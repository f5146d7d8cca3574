/*
 * Tests the order in which coroutines pass a shared mutex, using short timers on a single-threaded
 * context to fix who asks first. Each coroutine appends to a common event list, which needs no
 * lock of its own because one thread runs them all. The non-waiting variants are tested without
 * any context.
 */
#include "async/shared_mutex.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <string>
#include <vector>

namespace {

using kestrune::async::SharedMutex;
using namespace std::chrono_literals;

// Suspends only the calling coroutine, so the others run meanwhile on the same thread.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(SharedMutex, ReadersShareAndAWriterWaitsForAllOfThem) {
  asio::io_context app;
  SharedMutex mutex;
  std::vector<std::string> events;
  // The name is taken by value because the coroutine frame outlives the temporary passed in.
  auto reader = [&](std::string name) -> asio::awaitable<void> {
    auto lock = co_await mutex.lock_shared();
    events.push_back(name + " in");
    co_await pause(20ms);
    events.push_back(name + " out");
  };
  auto writer = [&]() -> asio::awaitable<void> {
    // Gives both readers time to hold the lock before the writer asks.
    co_await pause(5ms);
    auto lock = co_await mutex.lock();
    events.push_back("writer");
  };
  asio::co_spawn(app, reader("a"), asio::detached);
  asio::co_spawn(app, reader("b"), asio::detached);
  asio::co_spawn(app, writer(), asio::detached);
  app.run();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], "a in");
  EXPECT_EQ(events[1], "b in");
  // Entries 2 and 3 are the two "out" events; their mutual order is left open because both timers
  // expire at about the same time.
  EXPECT_EQ(events[4], "writer");
}

TEST(SharedMutex, AQueuedWriterHoldsBackLaterReaders) {
  asio::io_context app;
  SharedMutex mutex;
  std::vector<std::string> events;
  asio::co_spawn(
      app,
      [&]() -> asio::awaitable<void> {
        auto lock = co_await mutex.lock_shared();
        co_await pause(20ms);
        events.push_back("first reader done");
      },
      asio::detached);
  asio::co_spawn(
      app,
      [&]() -> asio::awaitable<void> {
        co_await pause(5ms);
        auto lock = co_await mutex.lock();
        events.push_back("writer");
        co_await pause(5ms);
      },
      asio::detached);
  asio::co_spawn(
      app,
      [&]() -> asio::awaitable<void> {
        // At 10 ms only the first reader holds the lock and the writer has been queued since 5 ms.
        // Letting this reader join would put it before the writer; instead it waits until the
        // writer finishes at about 25 ms.
        co_await pause(10ms);
        auto lock = co_await mutex.lock_shared();
        events.push_back("late reader");
      },
      asio::detached);
  app.run();
  EXPECT_EQ(events, (std::vector<std::string>{"first reader done", "writer", "late reader"}));
}

TEST(SharedMutex, TryLockFailsWhileAnotherHolderHasIt) {
  SharedMutex mutex;
  auto shared = mutex.try_lock_shared();
  ASSERT_TRUE(shared);
  EXPECT_FALSE(mutex.try_lock());
  // A failed exclusive attempt must not keep readers out. The lock gained here is a temporary,
  // released at the end of the statement, so unlocking the first one leaves the mutex free.
  EXPECT_TRUE(mutex.try_lock_shared());
  shared->unlock();
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
