/*
 * Builds the JSON that the view reads from the core's state values; nothing here keeps state or
 * alters its input. The store's slice tables name these functions as the values to publish, so a
 * whole state and a patch go through the same converters. Variants are visited one alternative at
 * a time, lists are built from the converters of their elements, and optional values follow one of
 * two rules: a server record leaves an absent field out, while elsewhere an absent value is an
 * explicit null. Server records and latencies are written apart, so a probe result does not resend
 * the records.
 */
#include "app/state_json.hpp"

#include <string>
#include <type_traits>

namespace kestrune::app {
namespace {

// Joins several lambdas into one callable for std::visit, which picks the overload by the
// alternative held. An alternative without a matching lambda fails to compile, so a new state
// cannot be forgotten here.
template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};

// Writes a field only when it has a value, so the view sees a missing key rather than null. Use
// optional_json where the key has to stay.
template <class T>
void put(nlohmann::json& out, const char* key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_enum_v<T>) {
    // Enums go out as their underlying number, so renumbering an enumerator changes what the view
    // receives.
    out[key] = static_cast<std::underlying_type_t<T>>(*value);
  } else {
    out[key] = *value;
  }
}

// Keeps the key in the output with null for an absent value, unlike put, which drops the key.
template <class T>
nlohmann::json optional_json(const std::optional<T>& value) {
  // Both arms are built as json so that the conditional has a single type.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

template <class E>
auto number(E value) {
  return static_cast<std::underlying_type_t<E>>(value);
}

// Used by the Loaded case of the profile state below. An absent email, mobile, real name, avatar
// or plan expiry becomes null, so the set of keys is the same for every profile.
nlohmann::json to_json(const api::models::ProfileResponseModel& p) {
  const auto& vpn = p.vpn;
  return {
      {"id", std::to_string(p.id)},
      {"account_type", number(p.account_type)},
      {"username", p.username},
      {"email", optional_json(p.email)},
      {"email_verified", p.email_verified},
      {"mobile", optional_json(p.mobile)},
      {"mobile_verified", p.mobile_verified},
      {"real_name", optional_json(p.real_name)},
      {"avatar_uri", optional_json(p.avatar_uri)},
      // The VPN account's password stays in the core: nothing on screen shows it.
      {"vpn",
       {{"plan", number(vpn.plan)},
        {"plan_expire_in", optional_json(vpn.plan_expire_in)},
        {"username", vpn.username},
        {"status", number(vpn.status)},
        {"connection", vpn.connection},
        {"connection_max", vpn.connection_max}}},
      {"restricted", p.restricted},
      {"password_set", p.password_set},
  };
}

}  // namespace

nlohmann::json to_json(const AuthState& auth) {
  return std::visit(Overload{
                        [](const LoggedOut&) {
                          return nlohmann::json{{"state", "LoggedOut"}};
                        },
                        [](const LoggedIn& in) {
                          // A session restored from a stored token has no name yet and gives
                          // username "" and user_id "0", still under LoggedIn.
                          return nlohmann::json{{"state", "LoggedIn"},
                                                {"username", in.username},
                                                {"user_id", std::to_string(in.user_id)}};
                        },
                    },
                    auth);
}

// The view tells the cases apart by "state" and finds the extra keys only beside Connected and
// Error.
nlohmann::json to_json(const VpnState& vpn) {
  using namespace vpn_state;
  return std::visit(Overload{
                        [](const Disconnected&) {
                          return nlohmann::json{{"state", "Disconnected"}};
                        },
                        [](const Connecting&) {
                          return nlohmann::json{{"state", "Connecting"}};
                        },
                        [](const Connected& c) {
                          return nlohmann::json{{"state", "Connected"},
                                                {"server", c.server},
                                                {"connection_id", std::to_string(c.connection_id)}};
                        },
                        [](const Disconnecting&) {
                          return nlohmann::json{{"state", "Disconnecting"}};
                        },
                        [](const Error& e) {
                          return nlohmann::json{{"state", "Error"}, {"message", e.message}};
                        },
                    },
                    vpn);
}

nlohmann::json to_json(const TrafficStats& traffic) {
  // As a plain number, 9007199254740993 would reach a JavaScript view as 9007199254740992, so the
  // three 64-bit totals are text. The connection count has 32 bits and stays a number.
  return {{"upload_total", std::to_string(traffic.upload_total)},
          {"download_total", std::to_string(traffic.download_total)},
          {"memory", std::to_string(traffic.memory)},
          {"connections", traffic.connections}};
}

nlohmann::json to_json(const ServerInfo& server) {
  const auto& r = server.record;
  // Starts as an empty object, to which put adds the fields that are present.
  auto out = nlohmann::json::object();
  put(out, "id", r.id);
  put(out, "type", r.type);
  put(out, "tier", r.tier);
  put(out, "name", r.name);
  put(out, "country_code", r.country_code);
  put(out, "country", r.country);
  put(out, "region", r.region);
  put(out, "city", r.city);
  put(out, "load_percent", r.load_percent);
  put(out, "domain", r.domain);
  put(out, "ip", r.ip);
  put(out, "port", r.port);
  put(out, "openvpn_port", r.openvpn_port);
  put(out, "api_port", r.api_port);
  put(out, "ping_port", r.ping_port);
  put(out, "connect_port", r.connect_port);
  put(out, "connection", r.connection);
  put(out, "connection_limit", r.connection_limit);
  put(out, "is_customization", r.is_customization);
  // Written for every server, even when the record has no id, so the view can match an entry with
  // selected_server, which is the same key in the same text form.
  out["key"] = std::to_string(server.key);
  return out;
}

nlohmann::json servers_json(const std::vector<ServerInfo>& servers) {
  auto list = nlohmann::json::array();
  for (const auto& server : servers) list.push_back(to_json(server));
  return list;
}

// The three results differ in type, so the view can tell them apart: no value gives null, 35 gives
// the number 35, and latency_timeout gives "timeout".
nlohmann::json latency_json(const std::optional<std::uint64_t>& latency_ms) {
  if (!latency_ms) return nullptr;
  // Has to come before the plain return, or the marker would go out as the number
  // 18446744073709551615.
  if (*latency_ms == latency_timeout) return "timeout";
  return *latency_ms;
}

// Walks the same vector as servers_json and skips nothing, so index i here belongs to server i
// there. An untested server holds its place with null.
nlohmann::json latencies_json(const std::vector<ServerInfo>& servers) {
  auto list = nlohmann::json::array();
  for (const auto& server : servers) list.push_back(latency_json(server.latency_ms));
  return list;
}

// With latencies 20, none and timeout and the changed positions 0 and 2, the result is
// {"0":20,"2":"timeout"}. With a null pointer it is the array [20,null,"timeout"], so the reader
// can tell a full replacement from a partial one by its type.
nlohmann::json latencies_patch_json(const std::vector<ServerInfo>& servers, const std::set<std::size_t>* changed) {
  if (!changed) return latencies_json(servers);
  auto patch = nlohmann::json::object();
  for (auto position : *changed) {
    // A position past the end of the list is left out instead of being read. A changed latency
    // that was cleared is still sent, as null.
    if (position < servers.size()) patch[std::to_string(position)] = latency_json(servers[position].latency_ms);
  }
  return patch;
}

// Null means that no server is selected; a key of 0 is a selection and gives "0".
nlohmann::json selected_server_json(const std::optional<std::int64_t>& key) {
  return key ? nlohmann::json(std::to_string(*key)) : nlohmann::json(nullptr);
}

nlohmann::json to_json(const UserProfileState& profile) {
  using namespace profile_state;
  return std::visit(Overload{
                        [](const Loading&) {
                          return nlohmann::json{{"state", "Loading"}};
                        },
                        [](const Loaded& l) {
                          // Picks the profile overload above, which leaves out the VPN password.
                          return nlohmann::json{{"state", "Loaded"}, {"profile", to_json(l.profile)}};
                        },
                        [](const Failed& f) {
                          return nlohmann::json{{"state", "Failed"}, {"error", f.error}};
                        },
                    },
                    profile);
}

nlohmann::json to_json(const storage::ProxyMode& mode) {
  return {{"tun_enabled", mode.tun_enabled}, {"mixed_enabled", mode.mixed_enabled}, {"mixed_port", mode.mixed_port}};
}

// Follows the updater's state one to one. Details accompany UpdateAvailable, Downloading and
// Error; the other states are just their name.
nlohmann::json to_json(const updater::UpdateState& update) {
  using namespace updater::update_state;
  return std::visit(Overload{
                        [](const Idle&) {
                          return nlohmann::json{{"state", "Idle"}};
                        },
                        [](const Checking&) {
                          return nlohmann::json{{"state", "Checking"}};
                        },
                        [](const Comparing&) {
                          return nlohmann::json{{"state", "Comparing"}};
                        },
                        [](const UpdateAvailable& a) {
                          // The total size is sent as text, while the file count goes out as it
                          // is.
                          return nlohmann::json{{"state", "UpdateAvailable"},
                                                {"mandatory", a.mandatory},
                                                {"file_count", a.file_count},
                                                {"release_notes", a.release_notes},
                                                {"total_size", std::to_string(a.total_size)}};
                        },
                        [](const Downloading& d) {
                          return nlohmann::json{{"state", "Downloading"},
                                                {"current", d.current},
                                                {"total", d.total},
                                                {"progress", d.progress},
                                                {"current_file", d.current_file}};
                        },
                        [](const Installing&) {
                          return nlohmann::json{{"state", "Installing"}};
                        },
                        [](const Completed&) {
                          return nlohmann::json{{"state", "Completed"}};
                        },
                        [](const Error& e) {
                          return nlohmann::json{{"state", "Error"}, {"message", e.message}};
                        },
                        [](const UpToDate&) {
                          return nlohmann::json{{"state", "UpToDate"}};
                        },
                    },
                    update);
}

nlohmann::json to_json(const updater::UpdateData& pending) {
  // The count is worked out from the pending files on every call, so it follows the list without a
  // stored copy.
  return {{"file_count", updater::pending_totals(pending.files).file_count}, {"mandatory", pending.manifest.mandatory}};
}

// Null tells the view that no update is pending, which differs from a pending update whose file
// count is 0.
nlohmann::json pending_update_json(const std::optional<updater::UpdateData>& pending) {
  return pending ? to_json(*pending) : nlohmann::json(nullptr);
}

// The double braces make an object from a key and value pair; single braces would give the array
// ["visible", true].
nlohmann::json window_json(bool visible) { return {{"visible", visible}}; }

// Any value other than Light is named Dark, so a further theme would need its own case here.
std::string_view theme_name(storage::Theme theme) { return theme == storage::Theme::Light ? "Light" : "Dark"; }

// Any mode other than Global is named Intelligent.
std::string_view connection_mode_name(storage::ConnectionMode mode) {
  return mode == storage::ConnectionMode::Global ? "Global" : "Intelligent";
}

}  // namespace kestrune::app
