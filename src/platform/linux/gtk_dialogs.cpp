/*
 * Shows a modal warning dialog and blocks until it is answered. The two public methods share one
 * helper and differ in the buttons and in whether the response matters.
 */
#include "platform/linux/gtk_dialogs.hpp"

#include <gtk/gtk.h>

namespace kestrune::platform::linux_desktop {
namespace {

int run_dialog(const std::string& caption, const std::string& body, GtkButtonsType buttons) {
  // Unlike gtk_init, this returns when there is no display and does not end the process.
  if (!gtk_init_check(nullptr, nullptr)) return GTK_RESPONSE_NONE;
  // The body is passed as an argument to "%s", so percent signs in it appear as text.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, buttons, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_present(GTK_WINDOW(dialog));
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // The events still pending are handled next, so the dialog leaves the screen even when no main
  // loop runs.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response;
}

}  // namespace

bool GtkDialogs::ask_yes_no(const std::string& caption, const std::string& body) {
  // Closing the dialog without choosing also counts as No.
  return run_dialog(caption, body, GTK_BUTTONS_YES_NO) == GTK_RESPONSE_YES;
}

void GtkDialogs::show_warning(const std::string& caption, const std::string& body) {
  run_dialog(caption, body, GTK_BUTTONS_OK);
}

}  // namespace kestrune::platform::linux_desktop
