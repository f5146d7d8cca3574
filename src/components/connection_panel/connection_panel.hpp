#pragma once

#include <cstdint>
#include <memory>

#include "app/page_model.hpp"
#include "connection/connection_service.hpp"

namespace kestrune::components {

// The home page's connection panel: presents the connection service, forwards the
// connect, disconnect and reconnect commands to it, and runs its status and probe loops
// while the panel exists. Procedures belong to the service and outlive the panel.
class ConnectionPanel final : public app::PageModel {
 public:
  ConnectionPanel(app::PageContext& context, std::shared_ptr<connection::ConnectionService> service);
  ~ConnectionPanel() override;

 private:
  void add_commands();
  // The view is built once per turn however many changes the turn brings: the panel's
  // own changes schedule a build at the end of the turn, which the store's flush takes
  // over when shared values changed too.
  void schedule_view();
  void publish_view();

  std::shared_ptr<connection::ConnectionService> service_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool view_scheduled_ = false;
  std::uint64_t watch_ = 0;
  std::uint64_t panel_watch_ = 0;
};

// The panel over the application's connection service.
app::PageFactory connection_panel_page();

}  // namespace kestrune::components
