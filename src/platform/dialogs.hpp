#pragma once

#include <string>

namespace kestrune::platform {

// Native message boxes without an owner window, kept on top. Each call waits for the answer,
// so it runs before the window's event loop or on the blocking pool, never inside that loop.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Yes/No with the warning icon; true only for Yes. No display answers No.
  virtual bool ask_yes_no(const std::string& caption, const std::string& body) = 0;
  // OK with the warning icon.
  virtual void show_warning(const std::string& caption, const std::string& body) = 0;
};

// The permission question: the message, a blank line, then the confirm text.
inline bool request_elevation(Dialogs& dialogs, const std::string& caption, const std::string& message,
                              const std::string& confirm) {
  return dialogs.ask_yes_no(caption, message + "\n\n" + confirm);
}

}  // namespace kestrune::platform
