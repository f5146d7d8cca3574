#pragma once

#include "platform/dialogs.hpp"

namespace kestrune::platform::windows {

// MessageBoxW with no owner, the warning icon, on top and brought to the foreground.
class MessageBoxDialogs final : public Dialogs {
 public:
  bool ask_yes_no(const std::string& caption, const std::string& body) override;
  void show_warning(const std::string& caption, const std::string& body) override;
};

}  // namespace kestrune::platform::windows
