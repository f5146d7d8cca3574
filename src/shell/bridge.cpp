/*
 * Connects the store's patches and the command registry to any number of views, with text messages
 * in both directions. Patches are dropped while no view is attached, since a new view starts from
 * the whole state.
 */
#include "shell/bridge.hpp"

#include <vector>

#include "shell/bridge_protocol.hpp"

namespace kestrune::shell {

Bridge::Bridge(app::Store& store, app::CommandRegistry& commands) : store_(store), commands_(commands) {
  listener_ = store_.listen([this](const nlohmann::json& patch) {
    if (sinks_.empty()) return;
    auto message = encode_state(patch);  // encoded once for every view
    // Sinks are copied first, so one that attaches or detaches a view can't invalidate the loop.
    std::vector<Sink> sinks;
    for (const auto& [id, sink] : sinks_) sinks.push_back(sink);
    for (const auto& sink : sinks) sink(message);
  });
}

Bridge::~Bridge() { store_.unsubscribe(listener_); }

Bridge::ViewId Bridge::attach(Sink sink) {
  auto id = next_view_++;
  // Sent before the sink is registered, so no patch can precede the whole state.
  sink(encode_state(store_.whole_state()));
  sinks_.emplace(id, std::move(sink));
  return id;
}

void Bridge::detach(ViewId view) { sinks_.erase(view); }

std::string Bridge::handle(std::string_view message) {
  auto command = decode_command(message);
  if (!command) return encode_reply(command.error().id, std::unexpected(command.error().error));
  return encode_reply(command->id, commands_.dispatch(command->name, command->args));
}

}  // namespace kestrune::shell
