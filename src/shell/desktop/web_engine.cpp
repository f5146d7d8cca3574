#include "shell/desktop/web_engine.hpp"

namespace kestrune::shell::desktop {

void set_engine_environment() {
  g_setenv("JSC_useDFGJIT", "0", FALSE);
  g_setenv("JSC_useFTLJIT", "0", FALSE);
  // The first render runs each function only a few times: it stays in the interpreter, and the
  // baseline compiler (its code and its output, about 2.5 MB) starts only for code that stays hot.
  g_setenv("JSC_thresholdForJITAfterWarmUp", "10000", FALSE);
}

WebKitWebContext* make_web_context(const std::optional<std::filesystem::path>& data_dir) {
  // With a data_dir of /x, site data goes to /x/data and the cache to /x/cache, so the cache can
  // be deleted on its own.
  WebKitWebsiteDataManager* data =
      data_dir ? webkit_website_data_manager_new("base-data-directory", (*data_dir / "data").c_str(),
                                                 "base-cache-directory", (*data_dir / "cache").c_str(), nullptr)
               : webkit_website_data_manager_new(nullptr);
  // The interface's own traffic never goes through a proxy.
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the manager, so the local one is dropped.
  g_object_unref(data);
  // Must be set before the context starts its first web process.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_view_settings(WebKitWebView* view) {
  // Borrowed from the view, so it is not unreferenced here.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

}  // namespace kestrune::shell::desktop
