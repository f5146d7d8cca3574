/*
 * Puts a WebKit view in a GTK window and carries text between its page and the bridge. Signals
 * arrive on the window thread; those meant for the core are posted through `post_to_app`, and the
 * bridge is called from there. Text for the page takes the opposite way through `deliver`, which
 * hops back to the window thread. Bridge pointer, view id and commit flag stay on the app thread
 * and widgets on the window thread, so neither group has a lock.
 */
#include "shell/desktop/desktop_host.hpp"

#include <nlohmann/json.hpp>

#include "platform/linux/window_thread.hpp"
#include "shell/desktop/page_scripts.hpp"
#include "shell/desktop/web_engine.hpp"

namespace kestrune::shell::desktop {
namespace {

using platform::linux_desktop::on_window_thread;

// Shared by the main and the off-screen window, so a page laid out at 400 × 720 off screen keeps
// its layout when the view moves.
constexpr int window_width = 400;
constexpr int window_height = 720;

// Runs before the page's own scripts, in the top frame only; the two null lists put no limit on
// page addresses. The manager keeps its own reference, so ours is dropped.
void add_script(WebKitUserContentManager* manager, const char* source) {
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Author level lets selector weight decide against the page's styles: `html:root` (one class-level
// part, one element) beats `:root` (one class-level part). At user level the page's normal
// declarations would win regardless.
void add_style_sheet(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(manager, sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace

DesktopHost::DesktopHost(DesktopHostConfig config) : config_(std::move(config)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Kestrune");
  gtk_window_set_default_size(window_, window_width, window_height);
  // A window that cannot be resized follows its size request, not its default size; without this
  // it could shrink to its content.
  gtk_widget_set_size_request(GTK_WIDGET(window_), window_width, window_height);
  gtk_window_set_resizable(window_, FALSE);
  gtk_window_set_decorated(window_, FALSE);

  WebKitWebContext* context = make_web_context(config_.data_dir);
  webkit_web_context_register_uri_scheme(context, "app", &DesktopHost::on_scheme_request, this, nullptr);
  // Has WebKit treat `app:` like https in mixed-content checks.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, no_context_menu_script);
  add_script(content, receiver_queue_script);
  add_script(content, title_drag_script);
  add_script(content, first_render_script);
  // Blocks the window thread until the style is ready, so the first layout already has it. An
  // exception stored in the future is rethrown here.
  add_style_sheet(content, config_.font_style.get());
  // Scripts reach this as `window.webkit.messageHandlers.kestrune`; the part after `::` in the
  // signal names below must match the registered name exactly.
  webkit_user_content_manager_register_script_message_handler(content, "kestrune");
  webkit_user_content_manager_register_script_message_handler(content, "kestruneDrag");
  webkit_user_content_manager_register_script_message_handler(content, "kestruneRendered");
  g_signal_connect(content, "script-message-received::kestrune", G_CALLBACK(&DesktopHost::on_script_message), this);
  g_signal_connect(content, "script-message-received::kestruneDrag", G_CALLBACK(&DesktopHost::on_drag_message), this);
  g_signal_connect(content, "script-message-received::kestruneRendered", G_CALLBACK(&DesktopHost::on_rendered_message),
                   this);

  // Context and content manager can only be given at construction, hence `g_object_new`. The view
  // holds its own references afterwards.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  apply_view_settings(view_);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopHost::on_decide_policy), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&DesktopHost::on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Every close request hides; the core decides what else happens.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* host = static_cast<DesktopHost*>(self);
                     host->config_.post_to_app([host] { host->config_.on_close(); });
                     // TRUE stops GTK's default handling, which would destroy the window together
                     // with the view.
                     return TRUE;
                   }),
                   this);
  auto focus = +[](GtkWidget*, GdkEventFocus* event, gpointer self) -> gboolean {
    auto* host = static_cast<DesktopHost*>(self);
    // Read now because the event belongs to GTK and may be gone when the posted job runs.
    bool gained = event->in != 0;
    host->config_.post_to_app([host, gained] { host->config_.on_focus(gained); });
    return FALSE;
  };
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus), this);

  ops_ = std::make_unique<platform::linux_desktop::GtkMainWindow>(window_);
}

DesktopHost::~DesktopHost() {
  // Drops the only strong reference, so scripts still queued by `deliver` find it expired and
  // leave the view alone.
  alive_.reset();
  if (offscreen_ != nullptr) gtk_widget_destroy(offscreen_);
}

void DesktopHost::show_and_load() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  webkit_web_view_load_uri(view_, start_uri);
}

void DesktopHost::load() {
  // A view in an unmapped window counts as hidden to the engine: it neither lays out nor paints,
  // and the first show would wait for both. Until the window is first shown, the view lives in an
  // off-screen window of the same size, which keeps it painted and is never on the screen.
  offscreen_ = gtk_offscreen_window_new();
  gtk_widget_set_size_request(offscreen_, window_width, window_height);
  // The container may hold the last reference, and removal would then free the view; this one
  // carries it across the move.
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
  g_object_unref(view_);
  gtk_widget_show_all(offscreen_);
  // Fires on every show, but only the first finds an off-screen window to empty.
  g_signal_connect(window_, "show",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<DesktopHost*>(self)->take_view_back(); }),
                   this);
  webkit_web_view_load_uri(view_, start_uri);
}

void DesktopHost::take_view_back() {
  if (offscreen_ == nullptr) return;
  // Moved before the window's first frame is drawn, with what it has already painted.
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_object_unref(view_);
  // Destroying a container destroys its children, so the view must have left by now.
  gtk_widget_destroy(offscreen_);
  offscreen_ = nullptr;
}

void DesktopHost::attach(Bridge& bridge) {
  bridge_ = &bridge;
  // If the page committed first, `on_load_changed` found no bridge and left the attachment to this
  // call. Otherwise only the pointer is stored and the commit attaches later.
  if (committed_) view_id_ = bridge_->attach([this](const std::string& text) { deliver(text); });
}

void DesktopHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<DesktopHost*>(self);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::string_view host_name = webkit_uri_scheme_request_get_uri(request);
  if (host_name.starts_with("app://kestrune/")) {
    for (const auto& file : host->config_.files) {
      if (file.path != path) continue;
      // The bundle is compiled in and lives as long as the program: no copy, no free.
      GInputStream* stream =
          g_memory_input_stream_new_from_data(file.content.data(), static_cast<gssize>(file.content.size()), nullptr);
      // A `string_view` need not end in a null byte, which the C call requires.
      std::string mime(file.mime);
      webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file.content.size()), mime.c_str());
      g_object_unref(stream);
      return;
    }
  }
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the view");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

gboolean DesktopHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // The window shows the bundled view and nothing else.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
  std::string_view uri = webkit_uri_request_get_uri(request);
  // A request for a new window is refused even for a bundled address, because its type differs.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with("app://kestrune/")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void DesktopHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* host = static_cast<DesktopHost*>(self);
  // A new document: the old page's attachment ends, the new one starts with the whole state.
  host->config_.post_to_app([host] {
    // Set before the bridge check, so that a later `attach` knows a page is waiting.
    host->committed_ = true;
    if (host->bridge_ == nullptr) return;  // `attach` connects it
    // Id 0 means not attached yet. On a reload the old id is detached first, or each message would
    // reach the page twice.
    if (host->view_id_ != 0) host->bridge_->detach(host->view_id_);
    host->view_id_ = host->bridge_->attach([host](const std::string& text) { host->deliver(text); });
  });
}

void DesktopHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* host = static_cast<DesktopHost*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Messages other than strings are dropped without a reply.
  if (!jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  std::string text(raw);
  g_free(raw);
  host->config_.post_to_app([host, text = std::move(text)] {
    if (host->bridge_ == nullptr) return;
    auto reply = host->bridge_->handle(text);
    // An empty reply means there is nothing to send back.
    if (!reply.empty()) host->deliver(reply);
  });
}

void DesktopHost::on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  auto* host = static_cast<DesktopHost*>(self);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(host->window_)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0, y = 0;
  // A script message carries no mouse event, so the pointer is asked for its root-window position,
  // which the move drag expects along with button 1, the left one.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(host->window_, 1, x, y, GDK_CURRENT_TIME);
}

void DesktopHost::on_rendered_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  auto* host = static_cast<DesktopHost*>(self);
  // Only the process's first page counts; a reloaded page is not a first render.
  if (host->rendered_) return;
  // Set before posting, so a second message cannot queue another call while the first waits.
  host->rendered_ = true;
  host->config_.post_to_app([host] { host->config_.on_first_render(); });
}

// The page receives a string, not an object: `{"id":7}` is sent as
// `window.__kestruneReceive("{\"id\":7}")`.
void DesktopHost::deliver(const std::string& text) {
  // A JSON string is a JavaScript string literal; bad bytes become replacement characters.
  std::string script = "window.__kestruneReceive(" +
                       nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  on_window_thread([view = view_, alive = std::weak_ptr<bool>(alive_), script = std::move(script)] {
    // Checked on the window thread, where the host is also destroyed, so it cannot go away between
    // this test and the call.
    if (alive.expired()) return;
    // The null world name selects the page's own script world, where the receiver lives; with no
    // callback, script errors are not reported here.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace kestrune::shell::desktop
