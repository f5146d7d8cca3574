#include "components/connection_panel/connection_panel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "components/server_display/server_display.hpp"
#include "log/log.hpp"

namespace kestrune::components {
namespace {

using app::CommandError;

app::SliceSet shown_slices() {
  app::SliceSet on;
  for (auto slice :
       {app::Slice::Language, app::Slice::Vpn, app::Slice::Traffic, app::Slice::Servers, app::Slice::ServerLatencies,
        app::Slice::SelectedServer, app::Slice::ConnectionMode, app::Slice::ProxyMode}) {
    on.set(static_cast<std::size_t>(slice));
  }
  return on;
}

asio::awaitable<void> status_loop(std::shared_ptr<ConnectionSession> session, std::shared_ptr<bool> alive) {
  const auto& deps = session->deps();
  for (;;) {
    co_await session->update_status();
    if (!*alive) co_return;
    co_await deps.sleeper->sleep(deps.interval);
    if (!*alive) co_return;
  }
}

asio::awaitable<void> probe_loop(std::shared_ptr<ConnectionSession> session, std::shared_ptr<bool> alive) {
  const auto& deps = session->deps();
  for (;;) {
    co_await session->probe_selected();
    if (!*alive) co_return;
    co_await deps.sleeper->sleep(deps.interval);
    if (!*alive) co_return;
  }
}

}  // namespace

ConnectionPanel::ConnectionPanel(app::PageContext& context, ConnectionDeps deps)
    : PageModel(context, "connection_panel"),
      session_(std::make_shared<ConnectionSession>(context.store, std::move(deps))) {
  session_->on_panel_changed([this] { publish_view(); });
  watch_ = store().watch(shown_slices(), [this] { publish_view(); });
  add_commands();
  publish_view();
  spawn([session = session_, alive = alive_] { return status_loop(session, alive); });
  spawn([session = session_, alive = alive_] { return probe_loop(session, alive); });
}

ConnectionPanel::~ConnectionPanel() {
  *alive_ = false;
  session_->on_panel_changed({});
  store().unsubscribe(watch_);
}

void ConnectionPanel::publish_view() {
  publish(panel_view(store(), session_->panel(), i18n::translations(store().language())));
}

std::optional<app::ServerRecord> ConnectionPanel::selected_record() {
  const auto* server = selected_server(store());
  if (!server) return std::nullopt;
  return server->record;
}

bool ConnectionPanel::start(Procedure procedure) {
  const auto& vpn = store().vpn();
  // A procedure of an earlier panel may still be running; the state says so.
  if (*procedure_running_ || std::holds_alternative<app::vpn_state::Connecting>(vpn) ||
      std::holds_alternative<app::vpn_state::Disconnecting>(vpn)) {
    return false;
  }
  auto session = session_;
  std::function<asio::awaitable<void>()> task;
  switch (procedure) {
    case Procedure::Connect:
      task = [session, server = selected_record()] { return session->connect(server); };
      break;
    case Procedure::Disconnect:
      task = [session] { return session->disconnect(); };
      break;
    case Procedure::Reconnect:
      task = [session, server = selected_record()] { return session->reconnect(server); };
      break;
  }
  *procedure_running_ = true;
  asio::co_spawn(context().app, std::move(task), [running = procedure_running_](std::exception_ptr error) {
    *running = false;
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      spdlog::error("[Pages] connection_panel task failed: {}", e.what());
    }
  });
  return true;
}

void ConnectionPanel::add_commands() {
  auto add = [this](std::string name, Procedure procedure) {
    add_command(std::move(name), [this, procedure](const nlohmann::json& args) -> std::expected<void, CommandError> {
      if (!app::has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
      // A second press while a procedure runs is ignored, as the disabled button would.
      (void)start(procedure);
      return {};
    });
  };
  add("connection.connect", Procedure::Connect);
  add("connection.disconnect", Procedure::Disconnect);
  add("connection.reconnect", Procedure::Reconnect);
}

app::PageFactory connection_panel_page(std::function<ConnectionDeps(app::PageContext&)> deps) {
  return [deps = std::move(deps)](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    return std::make_unique<ConnectionPanel>(context, deps(context));
  };
}

}  // namespace kestrune::components
