#pragma once

#include "app/page_model.hpp"
#include "storage/preferences.hpp"

namespace kestrune::components {

// The settings page's "Connection" group: connect on launch and desktop notifications, kept in
// the preferences file. A switch shows its new place at once; the file is written on the pool.
class ConnectionPreferences final : public app::PageModel {
 public:
  explicit ConnectionPreferences(app::PageContext& context);

  void set_connect_on_launch(bool value);
  void set_notifications(bool value);

 private:
  void change(bool storage::Preferences::*field, bool value);
  void publish_view();

  storage::Preferences shown_;
};

app::PageFactory connection_preferences_page();

}  // namespace kestrune::components
