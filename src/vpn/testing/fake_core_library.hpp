/*
 * Stands in for the tunnel core in tests: a test sets result codes and texts, runs the code under
 * test, then reads back which exports were called, with what documents and on which threads. One
 * mutex guards the texts and records, while the result codes are atomics, so both can be used
 * while pool threads make calls.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vpn/core_library.hpp"

namespace kestrune::vpn::testing {

// A scripted tunnel core: fixed result codes and texts, and a record of the calls.
class FakeCoreLibrary final : public CoreLibrary {
 public:
  std::atomic<std::int32_t> set_config_result{0};
  std::atomic<std::int32_t> start_result{0};
  std::atomic<std::int32_t> stop_result{0};

  void set_message(std::string text) {
    std::lock_guard lock(mutex_);
    message_ = std::move(text);
  }
  void set_status(std::string text) {
    std::lock_guard lock(mutex_);
    status_ = std::move(text);
  }
  void set_version(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    version_ = std::move(text);
  }

  // Returns a copy, so a test can inspect it while further calls are recorded.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> documents() const {
    std::lock_guard lock(mutex_);
    return documents_;
  }
  std::vector<std::thread::id> call_threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  // record() has released the mutex by the time it is locked here; std::mutex is not recursive, so
  // calling it under the lock would deadlock. The document is copied, as the pointer belongs to
  // the caller.
  std::int32_t set_config(const char* document) override {
    record("SetConfig");
    std::lock_guard lock(mutex_);
    documents_.emplace_back(document);
    return set_config_result.load();
  }
  std::int32_t start_box() override {
    record("StartBox");
    return start_result.load();
  }
  std::int32_t stop_box() override {
    record("StopBox");
    return stop_result.load();
  }
  std::string get_message() override {
    record("GetMessage");
    std::lock_guard lock(mutex_);
    return message_;
  }
  std::string get_status() override {
    record("GetStatus");
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::optional<std::string> get_version() override {
    record("GetVersion");
    std::lock_guard lock(mutex_);
    return version_;
  }

 private:
  // Both lists grow under one lock, so entry i of each describes the same call.
  void record(const char* name) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(name);
    threads_.push_back(std::this_thread::get_id());
  }

  mutable std::mutex mutex_;
  std::string message_;
  std::string status_;
  std::optional<std::string> version_;
  std::vector<std::string> calls_;
  std::vector<std::string> documents_;
  std::vector<std::thread::id> threads_;
};

}  // namespace kestrune::vpn::testing
