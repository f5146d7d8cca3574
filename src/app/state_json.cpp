#include "app/state_json.hpp"

#include <string>
#include <type_traits>

namespace kestrune::app {
namespace {

template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};

}  // namespace

nlohmann::json to_json(const AuthState& auth) {
  return std::visit(Overload{
                        [](const LoggedOut&) {
                          return nlohmann::json{{"state", "LoggedOut"}};
                        },
                        [](const LoggedIn& in) {
                          return nlohmann::json{{"state", "LoggedIn"},
                                                {"username", in.username},
                                                {"user_id", std::to_string(in.user_id)}};
                        },
                    },
                    auth);
}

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
  return {{"upload_total", std::to_string(traffic.upload_total)},
          {"download_total", std::to_string(traffic.download_total)},
          {"memory", std::to_string(traffic.memory)},
          {"connections", traffic.connections}};
}

nlohmann::json to_json(const ServerInfo& server) {
  nlohmann::json out = server.record.is_object() ? server.record : nlohmann::json::object();
  out["key"] = std::to_string(server.key);
  return out;
}

nlohmann::json latency_json(const std::optional<std::uint64_t>& latency_ms) {
  if (!latency_ms) return nullptr;
  if (*latency_ms == latency_timeout) return "timeout";
  return *latency_ms;
}

nlohmann::json to_json(const UserProfileState& profile) {
  using namespace profile_state;
  return std::visit(Overload{
                        [](const Loading&) {
                          return nlohmann::json{{"state", "Loading"}};
                        },
                        [](const Loaded& l) {
                          return nlohmann::json{{"state", "Loaded"}, {"profile", l.profile}};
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

nlohmann::json to_json(const updater::UpdateState& update) {
  using namespace updater::update_state;
  return std::visit(Overload{
                        [](const Idle&) { return nlohmann::json{{"state", "Idle"}}; },
                        [](const Checking&) { return nlohmann::json{{"state", "Checking"}}; },
                        [](const Comparing&) { return nlohmann::json{{"state", "Comparing"}}; },
                        [](const UpdateAvailable& a) {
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
                        [](const Installing&) { return nlohmann::json{{"state", "Installing"}}; },
                        [](const Completed&) { return nlohmann::json{{"state", "Completed"}}; },
                        [](const Error& e) { return nlohmann::json{{"state", "Error"}, {"message", e.message}}; },
                        [](const UpToDate&) { return nlohmann::json{{"state", "UpToDate"}}; },
                    },
                    update);
}

nlohmann::json to_json(const updater::UpdateData& pending) {
  return {{"file_count", updater::pending_totals(pending.files).file_count}, {"mandatory", pending.manifest.mandatory}};
}

std::string_view theme_name(storage::Theme theme) { return theme == storage::Theme::Light ? "Light" : "Dark"; }

std::string_view connection_mode_name(storage::ConnectionMode mode) {
  return mode == storage::ConnectionMode::Global ? "Global" : "Intelligent";
}

}  // namespace kestrune::app
