#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include "updater/update_state.hpp"

namespace kestrune::updater {

// Receives progress messages on the app thread (the dialog's end of the channel).
using ProgressSink = std::function<void(const UpdateState&)>;

// The sending end: callable from any thread; every message is posted to the app executor in
// order of sending, so the receiver sees them in order and never on a worker thread.
// Sends never block; a sink that no longer cares simply ignores them.
class ProgressSender {
 public:
  ProgressSender(asio::any_io_executor app, ProgressSink sink)
      : app_(std::move(app)), sink_(std::make_shared<ProgressSink>(std::move(sink))) {}

  void send(UpdateState state) const {
    asio::post(app_, [sink = sink_, state = std::move(state)] {
      if (*sink) (*sink)(state);
    });
  }

 private:
  asio::any_io_executor app_;
  std::shared_ptr<ProgressSink> sink_;
};

}  // namespace kestrune::updater
