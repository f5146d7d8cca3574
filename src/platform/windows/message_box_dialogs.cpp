/*
 * Shows modal message boxes that block the calling thread until the user answers.
 */
#include "platform/windows/message_box_dialogs.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace kestrune::platform::windows {
namespace {

constexpr UINT style = MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND;

}  // namespace

// False also when the box could not be shown, since MessageBoxW then returns 0, not IDYES.
bool MessageBoxDialogs::ask_yes_no(const std::string& caption, const std::string& body) {
  return MessageBoxW(nullptr, widen(body).c_str(), widen(caption).c_str(), MB_YESNO | style) == IDYES;
}

void MessageBoxDialogs::show_warning(const std::string& caption, const std::string& body) {
  MessageBoxW(nullptr, widen(body).c_str(), widen(caption).c_str(), MB_OK | style);
}

}  // namespace kestrune::platform::windows
