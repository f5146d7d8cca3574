/*
 * Puts blocking tunnel-core calls behind coroutines: each operation posts a lambda to the worker
 * pool, asks the core source for a core there, makes its call and turns a failure into an error
 * value. set_config comes before start, because the document decides which core the later calls
 * reach. running_ and started_on_ are the state shared between calls; they are atomics since pool
 * threads and awaiting threads both touch them.
 */
#include "vpn/connection.hpp"

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "async/blocking.hpp"

namespace kestrune::vpn {
namespace {

// The core's answer to one call, with its message read right after a failure.
struct CallResult {
  std::int32_t code = 0;
  std::string message;
};

// The message is fetched in the same pool task as the failed call, not through a second await. On
// code 0 it stays empty and the core is not asked.
CallResult call_with_message(CoreLibrary& core, const std::function<std::int32_t(CoreLibrary&)>& call) {
  CallResult result{call(core), {}};
  if (result.code != 0) result.message = core.get_message();
  return result;
}

VpnError unavailable(const CoreUnavailable& why) {
  // A helper that cannot be started or reached fails the start of the tunnel.
  return VpnError{why.kind == CoreUnavailable::Kind::Helper ? VpnError::Kind::Start : VpnError::Kind::LibraryLoad,
                  why.message};
}

}  // namespace

VpnManager::VpnManager(asio::any_io_executor pool, CoreLibrarySource source)
    : VpnManager(std::move(pool), single_core(std::move(source))) {}

VpnManager::VpnManager(asio::any_io_executor pool, std::shared_ptr<CoreSource> source)
    : pool_(std::move(pool)), source_(std::move(source)) {}

// The lambda holds `this` and a reference into the frame, so the manager must outlive the await.
// running_ is not touched: a new document does not by itself restart a running core.
asio::awaitable<std::expected<void, VpnError>> VpnManager::set_config(std::string document) {
  // `document` lives in this frame until the pool is done with it; captures that own a
  // string are avoided as GCC 12 relocates them in coroutine frames.
  auto result = co_await async::run_blocking(pool_, [this, &document]() -> std::expected<void, VpnError> {
    // The core is chosen before the document is checked, so an unavailable core is reported ahead
    // of a nul byte.
    auto core = source_->for_document(document);
    if (!core) return std::unexpected(unavailable(core.error()));
    // The core receives a C string, which would end at the first nul: "ab\0cd" would arrive as
    // "ab". Such a document is refused with position 2.
    if (auto nul = document.find('\0'); nul != std::string::npos) {
      return std::unexpected(
          VpnError{VpnError::Kind::Config, fmt::format("nul byte found in provided data at position: {}", nul)});
    }
    auto call = call_with_message(**core, [&](CoreLibrary& c) { return c.set_config(document.c_str()); });
    if (call.code != 0) return std::unexpected(VpnError{VpnError::Kind::Config, call.message});
    return {};
  });
  co_return result;
}

asio::awaitable<std::expected<void, VpnError>> VpnManager::start() {
  // The shortcut needs a source with one fixed core. With any other source the running core may
  // have been replaced, and only current(), which can block, tells.
  if (running_.load() && source_->single()) co_return std::expected<void, VpnError>{};
  auto result = co_await async::run_blocking(pool_, [this]() -> std::expected<void, VpnError> {
    auto core = source_->current();
    // Running already, on this very core: nothing to do.
    if (core && running_.load() && *core == started_on_.load()) return {};
    if (!core) return std::unexpected(unavailable(core.error()));
    auto call = call_with_message(**core, [](CoreLibrary& c) { return c.start_box(); });
    if (call.code != 0) return std::unexpected(VpnError{VpnError::Kind::Start, call.message});
    // Stored only after the core accepted the start, so a later start() can tell this core from a
    // replacement. The pointer is only compared, never owned.
    started_on_.store(*core);
    return {};
  });
  if (result) running_.store(true);
  co_return result;
}

asio::awaitable<std::expected<void, VpnError>> VpnManager::stop() {
  if (!running_.load()) co_return std::expected<void, VpnError>{};
  auto result = co_await async::run_blocking(pool_, [this]() -> std::expected<void, VpnError> {
    auto core = source_->current();
    if (!core) return std::unexpected(VpnError{VpnError::Kind::LibraryLoad, core.error().message});
    auto call = call_with_message(**core, [](CoreLibrary& c) { return c.stop_box(); });
    if (call.code != 0) return std::unexpected(VpnError{VpnError::Kind::Stop, call.message});
    return {};
  });
  // A failed stop leaves running_ true, so stop() can be tried again. started_on_ keeps its old
  // pointer, which start() ignores while running_ is false.
  if (result) running_.store(false);
  co_return result;
}

// Works without a running tunnel, so the text behind a failed start can still be read.
asio::awaitable<std::string> VpnManager::get_message() {
  co_return co_await async::run_blocking(pool_, [this]() -> std::string {
    auto core = source_->current();
    return core ? (*core)->get_message() : std::string();
  });
}

// An empty text from a running core is still a value, distinct from nullopt.
asio::awaitable<std::optional<std::string>> VpnManager::status() {
  if (!running_.load()) co_return std::nullopt;
  co_return co_await async::run_blocking(pool_, [this]() -> std::optional<std::string> {
    auto core = source_->current();
    if (!core) return std::nullopt;
    return (*core)->get_status();
  });
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> VpnManager::version() {
  co_return co_await async::run_blocking(pool_, [this]() -> std::expected<std::optional<std::string>, std::string> {
    auto core = source_->current();
    if (!core) return std::unexpected(core.error().message);
    return (*core)->get_version();
  });
}

}  // namespace kestrune::vpn
