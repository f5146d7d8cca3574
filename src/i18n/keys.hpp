/*
 * Holds one list of text keys as a macro and expands it twice, so that an enum value and its
 * spelled name cannot drift apart. The list takes another macro as its parameter X and applies it
 * to each entry; the expansions below pass in one that makes enumerators and one that makes string
 * literals. An entry's position in the list is both its numeric value and its index in the name
 * array, so reordering the list moves both together. The count is taken from the finished array
 * and needs no upkeep by hand.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Every text the interface shows, in table order. Adding a key here requires a text for it in
// every table, or the build fails.
#define KESTRUNE_I18N_KEYS(X)     \
  X(app_name)                     \
  X(loading)                      \
  X(error)                        \
  X(cancel)                       \
  X(confirm)                      \
  X(close)                        \
  X(save)                         \
  X(none)                         \
  X(retry)                        \
  X(error_network)                \
  X(error_auth)                   \
  X(error_server)                 \
  X(error_session_expired)        \
  X(error_login_failed)           \
  X(login_title)                  \
  X(login_subtitle)               \
  X(login_tab_qr)                 \
  X(login_tab_password)           \
  X(login_tab_email)              \
  X(login_username_label)         \
  X(login_username_placeholder)   \
  X(login_password_label)         \
  X(login_password_placeholder)   \
  X(login_email_label)            \
  X(login_email_placeholder)      \
  X(login_code_label)             \
  X(login_code_placeholder)       \
  X(login_send_code)              \
  X(login_send_code_failed)       \
  X(login_button)                 \
  X(login_in_progress)            \
  X(login_register)               \
  X(qr_scan_hint)                 \
  X(qr_scanned)                   \
  X(qr_expired)                   \
  X(qr_loading)                   \
  X(qr_load_failed)               \
  X(qr_click_refresh)             \
  X(nav_home)                     \
  X(nav_servers)                  \
  X(nav_settings)                 \
  X(home_select_server)           \
  X(home_click_to_select)         \
  X(status_connected)             \
  X(status_connecting)            \
  X(status_disconnecting)         \
  X(status_disconnected)          \
  X(status_error)                 \
  X(connect)                      \
  X(disconnect)                   \
  X(processing)                   \
  X(home_select_server_button)    \
  X(stats_upload)                 \
  X(stats_download)               \
  X(stats_connections)            \
  X(stats_latency)                \
  X(error_select_server_first)    \
  X(error_server_ip_unknown)      \
  X(error_not_logged_in)          \
  X(latency_timeout_seconds)      \
  X(dialog_connection_failed)     \
  X(dialog_timeout_for_seconds)   \
  X(dialog_disconnect)            \
  X(dialog_reconnect)             \
  X(servers_title)                \
  X(servers_auto_select)          \
  X(servers_refresh)              \
  X(servers_sort_latency)         \
  X(servers_sort_region)          \
  X(servers_testing)              \
  X(servers_timeout)              \
  X(servers_select)               \
  X(servers_selected)             \
  X(servers_upgrade)              \
  X(servers_unknown)              \
  X(upgrade_required_title)       \
  X(upgrade_requires_prefix)      \
  X(upgrade_membership_suffix)    \
  X(upgrade_now)                  \
  X(plan_free)                    \
  X(plan_basic)                   \
  X(plan_plus)                    \
  X(plan_ultimate)                \
  X(settings_title)               \
  X(settings_proxy_mode)          \
  X(settings_proxy_mode_required) \
  X(settings_system_proxy)        \
  X(settings_system_proxy_desc)   \
  X(settings_local_proxy)         \
  X(settings_local_proxy_desc)    \
  X(settings_proxy_port)          \
  X(settings_proxy_port_desc)     \
  X(settings_connection_mode)     \
  X(settings_mode_smart)          \
  X(settings_mode_smart_desc)     \
  X(settings_mode_global)         \
  X(settings_theme)               \
  X(settings_appearance)          \
  X(settings_theme_dark)          \
  X(settings_theme_light)         \
  X(settings_language)            \
  X(settings_display_language)    \
  X(settings_language_system)     \
  X(settings_startup)             \
  X(settings_autostart)           \
  X(settings_autostart_desc)      \
  X(settings_about)               \
  X(settings_version)             \
  X(settings_core)                \
  X(settings_software_update)     \
  X(settings_check_updates)       \
  X(settings_change_password)     \
  X(settings_set_password)        \
  X(password_current_placeholder) \
  X(password_new_placeholder)     \
  X(password_confirm_placeholder) \
  X(password_mismatch)            \
  X(password_too_short)           \
  X(password_same_as_current)     \
  X(password_changed)             \
  X(password_change_failed)       \
  X(settings_logout)              \
  X(profile_loading)              \
  X(profile_load_failed)          \
  X(profile_vip)                  \
  X(profile_expires)              \
  X(profile_permanent)            \
  X(profile_subscribe)            \
  X(update_title)                 \
  X(update_available)             \
  X(update_files_to_update)       \
  X(update_total)                 \
  X(update_mandatory)             \
  X(update_release_notes)         \
  X(update_now)                   \
  X(update_remind_later)          \
  X(update_downloading)           \
  X(update_installing)            \
  X(update_complete)              \
  X(update_restart_hint)          \
  X(update_restart_now)           \
  X(update_failed)                \
  X(update_checking)              \
  X(update_comparing)             \
  X(update_up_to_date)            \
  X(update_found)                 \
  X(update_retry_check)           \
  X(update_managed_notice)        \
  X(update_open_download_page)    \
  X(cli_help_options)             \
  X(cli_help_serve_ui)            \
  X(cli_help_hidden)              \
  X(cli_help_version)             \
  X(cli_help_help)                \
  X(tray_not_logged_in)           \
  X(tray_not_connected)           \
  X(tray_connected_prefix)        \
  X(tray_show_window)             \
  X(tray_hide_window)             \
  X(tray_exit)                    \
  X(settings_connection)          \
  X(settings_connect_on_launch)   \
  X(settings_launch_connect_desc) \
  X(settings_notifications)       \
  X(settings_notifications_desc)  \
  X(home_network_unavailable)     \
  X(notify_connected_title)       \
  X(notify_connected_body)        \
  X(notify_lost_title)            \
  X(notify_lost_body)             \
  X(notify_restored_title)        \
  X(notify_restored_body)         \
  X(notify_failed_title)          \
  X(notify_update_title)          \
  X(notify_update_body)           \
  X(permission_request_title)     \
  X(permission_request_message)   \
  X(permission_authorize)         \
  X(permission_deny)              \
  X(permission_needed_title)      \
  X(permission_needed_message)    \
  X(permission_restart)           \
  X(permission_close)             \
  X(tunnel_helper_no_pkexec)      \
  X(tunnel_helper_refused)        \
  X(tunnel_helper_failed)

namespace kestrune::i18n {

// Values start at 0 and follow the list: `app_name` is 0, `loading` 1, `error` 2 and `cancel` 3.
// Inserting or moving an entry renumbers those behind it, so a number is only meaningful within
// one build, while the name survives a reordering. The one-byte type has room for the values 0 to
// 255; a 257th entry would not compile.
enum class Key : std::uint8_t {
// Turns an entry into its own name and a comma; the comma left after the last one is allowed in an
// enum. An entry must therefore be a valid identifier and not a C++ keyword, and listing one twice
// stops the build as a redefinition. The macro is undefined right after use because macros ignore
// namespaces and would otherwise reach every file that includes this header.
#define KESTRUNE_I18N_ENUMERATOR(key) key,
  // The helper macro is passed by name, without parentheses, so it is not expanded yet. Once the
  // list has put it in place of X, `X(app_name)` reads as a call of the helper and expands to
  // `app_name,`.
  KESTRUNE_I18N_KEYS(KESTRUNE_I18N_ENUMERATOR)
#undef KESTRUNE_I18N_ENUMERATOR
};

// The `#` operator turns each entry into a literal of its exact spelling, so `key_names[3]` is
// "cancel", the name of the key with value 3. To look up a key's name, cast the key to an integer
// first, since a scoped enum does not convert by itself. `std::to_array` works out the length from
// the initialisers, and the views point at string literals, which last for the whole program.
// Because `to_array` is a function and not a macro, preprocessor directives may stand between its
// parentheses.
inline constexpr auto key_names = std::to_array<std::string_view>({
#define KESTRUNE_I18N_NAME(key) #key,
    KESTRUNE_I18N_KEYS(KESTRUNE_I18N_NAME)
#undef KESTRUNE_I18N_NAME
});

// Valid key values run from 0 to one below this. Being a compile-time constant, it can size an
// array or appear in a static assertion.
inline constexpr std::size_t key_count = key_names.size();

}  // namespace kestrune::i18n
