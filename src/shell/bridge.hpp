#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/store.hpp"

namespace kestrune::shell {

// The transport-neutral bridge between the core and its views. Lives on the app thread;
// hosts move text in and out. Each attached view gets the whole state first, then every
// published patch; each command message gets a reply.
class Bridge {
 public:
  // Called on the app thread with one message; must not block.
  using Sink = std::function<void(const std::string& message)>;
  using ViewId = std::uint64_t;

  Bridge(app::Store& store, app::CommandRegistry& commands);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  ViewId attach(Sink sink);
  void detach(ViewId view);
  std::size_t views() const { return sinks_.size(); }

  // One view → core message in, the reply message out. Garbage changes nothing.
  std::string handle(std::string_view message);

 private:
  app::Store& store_;
  app::CommandRegistry& commands_;
  std::uint64_t listener_;
  ViewId next_view_ = 1;
  std::map<ViewId, Sink> sinks_;
};

}  // namespace kestrune::shell
