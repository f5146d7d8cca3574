#include "box.hpp"

#include "calls.hpp"

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devcore {
namespace {

std::int64_t resident_memory() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return static_cast<std::int64_t>(counters.WorkingSetSize);
#else
  std::ifstream statm("/proc/self/statm");
  // The second field counts resident pages, not bytes: 512 pages of 4096 bytes give 2,097,152. An
  // unreadable file gives 0.
  std::int64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

bool failure_requested(const char* call) {
  const char* value = std::getenv("KESTRUNE_DEVCORE_FAIL");
  // The variable names a single call and must match exactly, so "start" leaves config and stop
  // unaffected.
  return value && std::string_view(value) == call;
}

std::int32_t Box::fail(std::string message) {
  // The caller must already hold the mutex.
  message_ = std::move(message);
  return 1;
}

std::int32_t Box::set_config(const char* document) {
  std::lock_guard lock(mutex_);
  if (!document) return fail("decode config: no document");
  if (failure_requested("config")) return fail("decode config: rejected by KESTRUNE_DEVCORE_FAIL");
  auto checked = check_config(document);
  if (!checked) return fail(checked.error());
  // The old configuration is replaced only after the new one passes. A running proxy is untouched;
  // the change applies at the next start.
  config_ = std::move(*checked);
  message_.clear();
  return 0;
}

std::int32_t Box::start() {
  std::lock_guard lock(mutex_);
  if (running_) return fail("start service: already started");
  if (!config_) return fail("start service: no configuration");
  if (failure_requested("start")) return fail("start service: permission denied");
  std::unique_ptr<TunDevice> tun;
  if (config_->tun) {
    auto device = TunDevice::open(config_->tun_address);
    if (!device) return fail("start inbound/tun[tun-in]: " + device.error());
    tun = std::move(*device);
  }
  if (config_->mixed) {
    auto proxy = MixedProxy::start(config_->mixed->listen, config_->mixed->port);
    if (!proxy) return fail("start inbound/mixed[mixed-in]: " + proxy.error());
    proxy_ = std::move(*proxy);
  }
  // The device answers pings but routes nothing: no route of the system is changed.
  tun_ = std::move(tun);
  running_ = true;
  message_.clear();
  return 0;
}

std::int32_t Box::stop() {
  std::lock_guard lock(mutex_);
  if (failure_requested("stop")) return fail("stop service: permission denied");
  proxy_.reset();
  tun_.reset();
  running_ = false;
  return 0;
}

std::string Box::message() const {
  std::lock_guard lock(mutex_);
  return message_;
}

std::string Box::status() const {
  std::lock_guard lock(mutex_);
  TrafficSnapshot traffic = proxy_ ? proxy_->snapshot() : TrafficSnapshot{};
  if (tun_) {
    auto device = tun_->counters();
    traffic.upload_total += device.sent;
    traffic.download_total += device.received;
  }
  nlohmann::json connections = nlohmann::json::array();
  for (const auto& c : traffic.connections) {
    connections.push_back(
        {{"id", std::to_string(c.id)}, {"destination", c.destination}, {"upload", c.upload}, {"download", c.download}});
  }
  return nlohmann::json{{"uploadTotal", traffic.upload_total},
                        {"downloadTotal", traffic.download_total},
                        {"connections", connections},
                        {"memory", resident_memory()}}
      .dump();
}

Box& box() {
  // The instance is built on first use, and the language makes that initialisation thread-safe.
  static Box instance;
  return instance;
}

std::int32_t set_config(const char* document) { return box().set_config(document); }
std::int32_t start() { return box().start(); }
std::int32_t stop() { return box().stop(); }
std::string message() { return box().message(); }
std::string status() { return box().status(); }

}  // namespace devcore
