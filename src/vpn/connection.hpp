#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "vpn/core_library.hpp"
#include "vpn/core_source.hpp"
#include "vpn/vpn_error.hpp"

namespace kestrune::vpn {

// The guarded front of the tunnel core. Operations are awaited on the app thread;
// the core calls themselves run on the worker pool `pool`.
class VpnManager {
 public:
  explicit VpnManager(asio::any_io_executor pool, CoreLibrarySource source = process_core_library);
  VpnManager(asio::any_io_executor pool, std::shared_ptr<CoreSource> source);

  asio::awaitable<std::expected<void, VpnError>> set_config(std::string document);
  // Succeeds without calling the core when already running on the current core. A core that
  // replaced the one started (a new tunnel helper) is started.
  asio::awaitable<std::expected<void, VpnError>> start();
  // Succeeds without calling the core when not running.
  asio::awaitable<std::expected<void, VpnError>> stop();
  // The core's latest message; empty when the library is not loaded.
  asio::awaitable<std::string> get_message();
  // The core's status text while running; nothing when not running or not loaded.
  asio::awaitable<std::optional<std::string>> status();
  // The core's version (nothing when it returns null), or the load error text.
  asio::awaitable<std::expected<std::optional<std::string>, std::string>> version();

  // Readable from any thread without a lock.
  bool running() const { return running_.load(); }

 private:
  asio::any_io_executor pool_;
  std::shared_ptr<CoreSource> source_;
  std::atomic<bool> running_{false};
  // The core the last successful start ran on.
  std::atomic<CoreLibrary*> started_on_{nullptr};
};

}  // namespace kestrune::vpn
