/*
 * Lets coroutines share or exclusively own a resource by queueing instead of blocking. acquire
 * either takes the lock at once or queues a Waiter and suspends on its timer; each release runs
 * hand_over, which books the lock for the next waiters before waking them. The guards returned to
 * callers release on destruction. The counters, the queue and the granted flags are guarded by
 * state_mutex_, a plain mutex held only for short steps and never across a suspension.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kestrune::async {

// A reader-writer lock that coroutines wait on without blocking their thread.
// Waiters are served in arrival order; a queued writer holds back later readers,
// so a stream of readers cannot starve a writer. Waiting coroutines must run on a
// single-threaded executor (the app thread); releases may come from anywhere.
class SharedMutex {
  // Shared by the queue, the suspended coroutine and the posted wake-up. granted separates a real
  // handover from any other end of the wait.
  struct Waiter {
    bool exclusive;
    bool granted = false;
    std::unique_ptr<asio::steady_timer> timer;
  };

 public:
  class SharedLock {
   public:
    SharedLock() = default;
    explicit SharedLock(SharedMutex* mutex) : mutex_(mutex) {}
    // The source is left empty, so one acquisition is released exactly once.
    SharedLock(SharedLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    SharedLock& operator=(SharedLock&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~SharedLock() { unlock(); }
    void unlock() {
      // Clearing the pointer first makes a second unlock, or the destructor after an explicit
      // unlock, do nothing.
      if (auto* m = std::exchange(mutex_, nullptr)) m->unlock_shared();
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    SharedMutex* mutex_ = nullptr;
  };

  class UniqueLock {
   public:
    UniqueLock() = default;
    explicit UniqueLock(SharedMutex* mutex) : mutex_(mutex) {}
    UniqueLock(UniqueLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    UniqueLock& operator=(UniqueLock&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~UniqueLock() { unlock(); }
    void unlock() {
      if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    SharedMutex* mutex_ = nullptr;
  };

  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  asio::awaitable<SharedLock> lock_shared() {
    co_await acquire(false);
    co_return SharedLock(this);
  }

  asio::awaitable<UniqueLock> lock() {
    co_await acquire(true);
    co_return UniqueLock(this);
  }

  // Non-waiting attempts, for callers outside a coroutine.
  std::optional<SharedLock> try_lock_shared() {
    std::lock_guard guard(state_mutex_);
    // A non-empty queue refuses even when readers could share, otherwise this call would overtake
    // a waiting writer.
    if (writer_ || !queue_.empty()) return std::nullopt;
    ++readers_;
    return SharedLock(this);
  }
  std::optional<UniqueLock> try_lock() {
    std::lock_guard guard(state_mutex_);
    if (writer_ || readers_ > 0 || !queue_.empty()) return std::nullopt;
    writer_ = true;
    return UniqueLock(this);
  }

 private:
  asio::awaitable<void> acquire(bool exclusive) {
    auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(Waiter{exclusive, false, std::make_unique<asio::steady_timer>(executor)});
    {
      std::lock_guard guard(state_mutex_);
      const bool free_now = exclusive ? (!writer_ && readers_ == 0 && queue_.empty()) : (!writer_ && queue_.empty());
      if (free_now) {
        exclusive ? void(writer_ = true) : void(++readers_);
        co_return;
      }
      // The timer serves as a signal: it is set never to expire, so the wait ends by cancellation.
      waiter->timer->expires_at(asio::steady_timer::time_point::max());
      queue_.push_back(waiter);
    }
    // Woken by a cancel once the lock has been handed over to this waiter.
    while (true) {
      {
        std::lock_guard guard(state_mutex_);
        // The lock was already booked in hand_over, so nothing is counted here. The check comes
        // before each wait because the grant may arrive before the first one starts.
        if (waiter->granted) co_return;
      }
      std::error_code ec;
      co_await waiter->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  void unlock_shared() {
    std::lock_guard guard(state_mutex_);
    --readers_;
    hand_over();
  }

  void unlock() {
    std::lock_guard guard(state_mutex_);
    writer_ = false;
    hand_over();
  }

  // Grants the lock to the next waiters in line; called with state_mutex_ held.
  void hand_over() {
    while (!queue_.empty()) {
      auto& next = queue_.front();
      if (next->exclusive) {
        // The writer stays at the front until the last reader leaves, which also holds back
        // everyone behind it.
        if (writer_ || readers_ > 0) return;
        writer_ = true;
      } else {
        if (writer_) return;
        ++readers_;
      }
      auto waiter = std::move(next);
      queue_.pop_front();
      waiter->granted = true;
      // Fetched before the post, because the capture moves waiter away.
      auto executor = waiter->timer->get_executor();
      // Posted rather than cancelled here, since the release may come from another thread. On the
      // waiter's single thread the cancel cannot slip in between its granted check and its
      // async_wait.
      asio::post(executor, [waiter = std::move(waiter)] { waiter->timer->cancel(); });
      // Consecutive readers are granted together, a writer alone. With reader, reader, writer
      // queued, a writer's release sets readers_ to 2 and stops at the queued writer.
      if (writer_) return;
    }
  }

  std::mutex state_mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace kestrune::async
