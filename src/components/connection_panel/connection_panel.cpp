/*
 * Ties the shared connection service to one page. Changes flow in from two watches, the service's
 * panel state and the store's slices, and both end in `publish_view`, which builds the whole view
 * anew. Commands flow the other way and start a procedure on the service. `alive_` is shared with
 * the two loops and the posted builds, which may still be pending when the page goes away.
 */
#include "components/connection_panel/connection_panel.hpp"

#include <asio/post.hpp>

#include "app/app_state.hpp"
#include "components/connection_panel/panel_view.hpp"

namespace kestrune::components {
namespace {

using app::CommandError;
using connection::Procedure;

// These are the shared values the view is built from. A view that comes to read another slice
// needs it here, or it will not follow that slice's changes.
app::SliceSet shown_slices() {
  app::SliceSet on;
  for (auto slice :
       {app::Slice::Language, app::Slice::Vpn, app::Slice::Traffic, app::Slice::Servers, app::Slice::ServerLatencies,
        app::Slice::SelectedServer, app::Slice::ConnectionMode, app::Slice::ProxyMode}) {
    on.set(static_cast<std::size_t>(slice));
  }
  return on;
}

}  // namespace

ConnectionPanel::ConnectionPanel(app::PageContext& context, std::shared_ptr<connection::ConnectionService> service)
    : PageModel(context, "connection_panel"), service_(std::move(service)) {
  // Reset before the watch is set, so the reset does not schedule a view of its own; the
  // constructor publishes the first one directly.
  service_->reset_panel();
  panel_watch_ = service_->watch_panel([this] { schedule_view(); });
  // Inside the store's flush the view joins the same patch, and a build already
  // scheduled for the panel's own changes is then not needed.
  watch_ = store().watch(shown_slices(), [this] { publish_view(); });
  add_commands();
  publish_view();
  // The loops hold the service and the flag but not `this`, so a loop that resumes after the panel
  // is gone touches nothing of it.
  auto alive = alive_;
  spawn([service = service_, alive] { return service->status_loop([alive] { return *alive; }); });
  spawn([service = service_, alive] { return service->probe_loop([alive] { return *alive; }); });
}

ConnectionPanel::~ConnectionPanel() {
  *alive_ = false;
  // Both callbacks capture `this`, so they must be removed before the members go.
  service_->unwatch_panel(panel_watch_);
  store().unsubscribe(watch_);
}

void ConnectionPanel::schedule_view() {
  if (view_scheduled_) return;
  view_scheduled_ = true;
  // If the store's watch publishes first, `view_scheduled_` is false by the time this runs and it
  // does nothing. Two panel changes and one store change in a turn can thus share a single build.
  asio::post(context().app, [this, alive = std::weak_ptr<bool>(alive_)] {
    auto live = alive.lock();
    if (!live || !*live || !view_scheduled_) return;
    publish_view();
  });
}

void ConnectionPanel::publish_view() {
  // Cleared before the build, so that the next change can schedule again.
  view_scheduled_ = false;
  publish(panel_view(store(), service_->panel(), i18n::translations(store().language())));
}

void ConnectionPanel::add_commands() {
  auto add = [this](std::string name, Procedure procedure) {
    add_command(std::move(name), [this, procedure](const nlohmann::json& args) -> std::expected<void, CommandError> {
      if (!app::has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
      // A second press while a procedure runs is ignored, as the disabled button would.
      if (!service_->busy()) (void)service_->start(procedure);
      return {};
    });
  };
  add("connection.connect", Procedure::Connect);
  add("connection.disconnect", Procedure::Disconnect);
  add("connection.reconnect", Procedure::Reconnect);
}

app::PageFactory connection_panel_page() {
  return [](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    // Without a connection service there is nothing to present, and the factory yields no page.
    if (!context.services.connection) return nullptr;
    return std::make_unique<ConnectionPanel>(context, context.services.connection);
  };
}

}  // namespace kestrune::components
