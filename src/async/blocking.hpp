#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace kestrune::async {

// Runs blocking `fn` on the worker pool and resumes the calling coroutine on its own
// executor (the app thread) with the result. `fn` must not touch application state.
template <typename Executor, typename F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Executor pool, F fn) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    // The work is a named local: GCC 12 destroys a closure that is a temporary inside a
    // co_await expression twice, which frees whatever it captured too early.
    auto work = [fn = std::move(fn)]() mutable -> asio::awaitable<void> {
      fn();
      co_return;
    };
    co_await asio::co_spawn(pool, std::move(work), asio::use_awaitable);
  } else {
    // Wrapped in optional so results need not be default-constructible.
    auto work = [fn = std::move(fn)]() mutable -> asio::awaitable<std::optional<R>> {
      co_return std::optional<R>(fn());
    };
    auto result = co_await asio::co_spawn(pool, std::move(work), asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace kestrune::async
