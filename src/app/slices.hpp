#pragma once

// The published slices, in publishing order: the enumerator, the key the view reads and the
// value published (an expression over the store's members, expanded inside `Store` only).
// The `Slice` enum, `slice_count`, the keys and the serialisation all come from this table;
// ui/src/schema.ts names the same keys (a unit test compares them).
// The server list travels in two slices: the records, which change when the list is loaded,
// and the latencies in list order, which change with every probe result. The shown latencies are drawn over the server
// list page's view while a probe pass runs; their patches carry only what changed in the turn (see
// `KESTRUNE_SLICE_PATCHES`).
#define KESTRUNE_SLICES(X)                                                     \
  X(Route, "route", route_path(route_))                                        \
  X(Theme, "theme", theme_name(theme_))                                        \
  X(Language, "language", i18n::to_string(language_))                          \
  X(Texts, "texts", texts_)                                                    \
  X(Auth, "auth", to_json(auth_))                                              \
  X(Vpn, "vpn", to_json(vpn_))                                                 \
  X(Traffic, "traffic", to_json(traffic_))                                     \
  X(Servers, "servers", servers_json(servers_))                                \
  X(ServerLatencies, "server_latencies", latencies_json(servers_))             \
  X(ShownLatencies, "shown_latencies", to_json(overlay_))                      \
  X(SelectedServer, "selected_server", selected_server_json(selected_server_)) \
  X(AutoSelect, "auto_select", auto_select_)                                   \
  X(Profile, "profile", to_json(profile_))                                     \
  X(Update, "update", to_json(update_))                                        \
  X(PendingUpdate, "pending_update", pending_update_json(pending_update_))     \
  X(ConnectionMode, "connection_mode", connection_mode_name(connection_mode_)) \
  X(ProxyMode, "proxy_mode", to_json(proxy_mode_))                             \
  X(Window, "window", window_json(window_visible_))                            \
  X(Pages, "pages", pages_)

// Slices whose patch is not their whole value: the enumerator and the value a patch carries.
// A probe result sends only the latencies it changed, by position; a new list sends them all.
#define KESTRUNE_SLICE_PATCHES(X)                                                                       \
  X(ServerLatencies, latencies_patch_json(servers_, latencies_replaced_ ? nullptr : &latency_changes_)) \
  X(ShownLatencies, to_json(overlay_changes_))
