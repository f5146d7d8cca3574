/*
 * Swaps spdlog's default logger for one that writes into an in-memory sink, and puts the earlier
 * logger back on destruction. The query methods search a copy of the record taken under its lock,
 * so they can run while other threads are logging. Nested captures must end in reverse order of
 * creation, because each one restores the logger it found.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace kestrune::testing {

// Replaces the default logger for the life of the object and records every
// message (without pattern), so tests can assert the exact log lines.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    previous_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // A new spdlog logger starts at info, so without this debug and trace lines would be dropped
    // before they reach the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };

  std::vector<Line> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

  // True when some line at `level` starts with `prefix`.
  bool has(spdlog::level::level_enum level, const std::string& prefix) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const Line& l) { return l.level == level && l.text.starts_with(prefix); });
  }
  bool has(const std::string& prefix) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const Line& l) { return l.text.starts_with(prefix); });
  }
  std::size_t count(const std::string& prefix) const {
    auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.text.starts_with(prefix); }));
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    // Separate from base_sink's own mutex, which is protected and so out of reach for lines().
    std::mutex lines_mutex;
    std::vector<Line> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      // The payload is only a view of the message being logged, so the text has to be copied here.
      lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace kestrune::testing
