// The yardstick of the desktop benchmark: a bare 400 × 720 web view window with the client's
// web engine settings that loads one static page and prints "rendered" when that page has been
// painted. It then runs until it is terminated, so that its memory can be read.
//   bare_window <data folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "shell/desktop/page_scripts.hpp"
#include "shell/desktop/web_engine.hpp"

namespace {

namespace desktop = kestrune::shell::desktop;

// A page of about the client's shape: a title bar, a few lines of text and a button.
constexpr std::string_view page = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bare</title>
<style>
  html, body { margin: 0; height: 100%; font-family: sans-serif; background: #111827; color: #e5e7eb; }
  .titlebar { height: 36px; display: flex; align-items: center; padding: 0 12px; background: #1f2937; }
  .content { padding: 24px; }
  .card { border-radius: 12px; padding: 16px; background: #1f2937; margin-bottom: 16px; }
  button { width: 100%; height: 48px; border: 0; border-radius: 24px; background: #2563eb; color: #fff; font-size: 16px; }
</style></head>
<body><div class="app">
  <div class="titlebar">Bare window</div>
  <div class="content">
    <div class="card"><p>A static page.</p><p>It is loaded once and never changes.</p></div>
    <button>Button</button>
  </div>
</div></body></html>
)HTML";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

// Prints at most once, however many messages the page posts. The flush matters when stdout is a
// pipe: the line would otherwise sit in the buffer while the program keeps running, and the reader
// would wait for it.
void rendered(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::puts("rendered");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_window <data folder>\n");
    return 2;
  }
  // Comes before GTK starts, so that what it sets in the environment is in place when the toolkit
  // and the engine's processes read it.
  desktop::set_engine_environment();
  // Unlike gtk_init, this returns false without a display instead of ending the program, which
  // leaves room for the message and exit code 1.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_window: no display\n");
    return 1;
  }
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Bare");
  gtk_window_set_default_size(window, 400, 720);
  // A window that cannot be resized takes its size from its content's request and not from the
  // default size, so the minimum is set as well.
  gtk_widget_set_size_request(GTK_WIDGET(window), 400, 720);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_decorated(window, FALSE);

  WebKitWebContext* context = desktop::make_web_context(std::filesystem::path(argv[1]));
  // The handler must be in place before the load below, or the engine would not know the "app"
  // scheme.
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  // Lets the engine treat the page as a secure origin, as it would one served over https.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so the script is running before the page's content is parsed and
  // cannot miss the first paint.
  WebKitUserScript* script = webkit_user_script_new(desktop::first_render_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The name registered here and the one after "::" in the signal must be the same, or `rendered`
  // is not called.
  webkit_user_content_manager_register_script_message_handler(content, "kestruneRendered");
  g_signal_connect(content, "script-message-received::kestruneRendered", G_CALLBACK(rendered), nullptr);

  // Both properties can be set only while the view is constructed, hence g_object_new. The view
  // holds its own references, so the two released below leave it the owner.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  desktop::apply_view_settings(view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Closing the window ends gtk_main and the program returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(GTK_WIDGET(window));
  webkit_web_view_load_uri(view, "app://bench/index.html");
  gtk_main();
  return 0;
}
