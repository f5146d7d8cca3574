#pragma once

#include "platform/dialogs.hpp"

namespace kestrune::platform::linux_desktop {

// GTK message dialogs. Each call runs its own modal loop, so it belongs on the window thread
// before the main loop starts; without a display every question is answered No.
class GtkDialogs final : public Dialogs {
 public:
  bool ask_yes_no(const std::string& caption, const std::string& body) override;
  void show_warning(const std::string& caption, const std::string& body) override;
};

}  // namespace kestrune::platform::linux_desktop
