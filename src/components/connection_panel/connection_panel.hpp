#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/page_model.hpp"
#include "components/connection_panel/connection_deps.hpp"
#include "components/connection_panel/connection_session.hpp"

namespace kestrune::components {

// The home page's connection panel: publishes what the panel shows, takes the connect,
// disconnect and reconnect commands, and runs the status and probe loops while it exists.
//
// A started procedure runs to its end even when the panel goes first, so the tunnel
// state never stays "Connecting" or "Disconnecting"; the loops end with the panel.
class ConnectionPanel final : public app::PageModel {
 public:
  ConnectionPanel(app::PageContext& context, ConnectionDeps deps);
  ~ConnectionPanel() override;

  const ConnectionSession& session() const { return *session_; }

 private:
  enum class Procedure { Connect, Disconnect, Reconnect };
  void add_commands();
  void publish_view();
  // Refused (false) while another procedure runs.
  bool start(Procedure procedure);
  std::optional<app::ServerRecord> selected_record();

  std::shared_ptr<ConnectionSession> session_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Set when a procedure is started (not when it first runs), so two commands in one
  // turn cannot both start one.
  std::shared_ptr<bool> procedure_running_ = std::make_shared<bool>(false);
  std::uint64_t watch_ = 0;
};

app::PageFactory connection_panel_page(std::function<ConnectionDeps(app::PageContext&)> deps);

}  // namespace kestrune::components
