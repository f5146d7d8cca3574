/*
 * Builds the tunnel core's JSON document from the user's settings and the service's addresses, and
 * prepares a masked copy of it for the log. The sections refer to each other by tag: the rules
 * name outbounds, DNS servers and rule sets defined elsewhere in the document, so a tag must be
 * changed everywhere at once. Masking works on the finished text and relies on how the builder
 * prints it.
 */
#include "vpn/core_config.hpp"

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "log/log.hpp"
#include "vpn/utf8.hpp"

namespace kestrune::vpn {
namespace {

using Json = nlohmann::ordered_json;

// Matches the indented output of dump(), which puts a space after the colon; compact output would
// not match. A value holding this same text cannot match either, as its quotes are written with
// backslashes.
constexpr std::string_view password_key = "\"password\": \"";

// The file is downloaded through direct-out, so fetching it does not depend on the tunnel working.
Json rule_set(const std::string& tag, const std::string& url) {
  return Json{{"tag", tag}, {"type", "remote"}, {"format", "binary"}, {"url", url}, {"download_detour", "direct-out"}};
}

// With both modes off the result is an empty array rather than null, because the list starts as
// Json::array().
Json inbounds(const storage::ProxyMode& mode) {
  Json list = Json::array();
  if (mode.tun_enabled) {
    list.push_back(Json{{"type", "tun"},
                        {"tag", "tun-in"},
                        {"address", Json::array({"172.19.0.1/30"})},
                        {"auto_route", true},
                        {"strict_route", false},
                        {"stack", "gvisor"}});
  }
  if (mode.mixed_enabled) {
    list.push_back(Json{{"type", "mixed"},
                        {"tag", "mixed-in"},
                        {"listen", "127.0.0.1"},
                        {"listen_port", mode.mixed_port},
                        {"tcp_fast_open", true},
                        {"udp_fragment", true}});
  }
  return list;
}

}  // namespace

ServiceEndpoints ServiceEndpoints::from_build() {
  return {{std::string(build::service_domains[0]), std::string(build::service_domains[1]),
           std::string(build::service_domains[2]), std::string(build::service_domains[3])},
          std::string(build::web_base_url),
          std::string(build::connectivity_check_url)};
}

std::string build_core_config(const CoreConfigInput& input, const ServiceEndpoints& endpoints) {
  // Shared by the DNS and route rules; both names must equal the tags passed to rule_set() below.
  const Json china_rule_sets = Json::array({"geoip-cn", "geosite-geolocation-cn"});
  Json doc;
  doc["log"] = Json{{"level", "error"}, {"timestamp", true}};
  doc["inbounds"] = inbounds(input.proxy_mode);
  // The selector default decides where default-out leads: urltest-out in global mode, else
  // direct-out. urltest-out has one member, so it can only lead to shadowsocks-out. The password
  // joins key and psk with a colon, "k" and "p" giving "k:p". It is the document's only password
  // entry, which matters because mask_password hides just the first.
  doc["outbounds"] = Json::array({
      Json{{"type", "selector"},
           {"tag", "default-out"},
           {"outbounds", Json::array({"direct-out", "urltest-out"})},
           {"default", input.global_mode ? "urltest-out" : "direct-out"}},
      Json{{"type", "urltest"},
           {"tag", "urltest-out"},
           {"outbounds", Json::array({"shadowsocks-out"})},
           {"url", endpoints.connectivity_check_url},
           {"interval", "30s"},
           {"tolerance", 0}},
      Json{{"type", "shadowsocks"},
           {"tag", "shadowsocks-out"},
           {"server", input.server_address},
           {"server_port", input.server_port},
           {"method", "2022-blake3-aes-128-gcm"},
           {"password", input.key + ":" + input.psk},
           {"multiplex", Json{{"enabled", true}}}},
      Json{{"type", "direct"}, {"tag", "direct-out"}},
  });
  doc["dns"] = Json{
      {"servers", Json::array({
                      Json{{"tag", "default"}, {"address", "1.1.1.1"}},
                      Json{{"tag", "direct"}, {"address", "223.5.5.5"}, {"detour", "direct-out"}},
                      Json{{"tag", "block"}, {"address", "rcode://success"}},
                  })},
      {"rules", Json::array({
                    Json{{"rule_set", china_rule_sets}, {"server", "direct"}},
                    Json{{"outbound", "any"}, {"server", "default"}},
                })},
      {"strategy", "prefer_ipv4"},
  };
  // Rule order matters. Sniffing comes first because the DNS rule needs the detected protocol.
  // Private addresses and the service's own domains come before the rule sets, so they go direct
  // even when a rule set lists them too.
  doc["route"] = Json{
      {"rules", Json::array({
                    Json{{"action", "sniff"}},
                    Json{{"protocol", "dns"}, {"action", "hijack-dns"}},
                    Json{{"ip_is_private", true}, {"outbound", "direct-out"}},
                    Json{{"domain", Json(endpoints.domains)}, {"outbound", "direct-out"}},
                    Json{{"rule_set", china_rule_sets}, {"outbound", "urltest-out"}},
                })},
      {"rule_set",
       Json::array({
           rule_set("geoip-cn", endpoints.web_base_url + "/app/geo/geoip-cn.srs"),
           rule_set("geosite-geolocation-cn", endpoints.web_base_url + "/app/geo/geosite-geolocation-cn.srs"),
       })},
      {"auto_detect_interface", true},
  };
  doc["experimental"] = Json{
      {"cache_file", Json{{"enabled", true}, {"path", input.cache_file_path}, {"store_rdrc", true}}},
      {"clash_api", Json{{"external_controller", ""}}},
  };
  // Invalid UTF-8 in an inserted value is replaced rather than failing the build.
  return doc.dump(4, ' ', false, Json::error_handler_t::replace);
}

// Replaces the text between the quotes with eight asterisks whatever its length, so the log does
// not show how long the password is. A backslash skips two characters: in a\"b the scan steps over
// the escaped quote and ends at the real closing one. Without a password entry the text comes back
// unchanged.
std::string mask_password(std::string_view document) {
  std::string out(document);
  auto start = out.find(password_key);
  if (start == std::string::npos) return out;
  start += password_key.size();
  auto end = start;
  while (end < out.size() && out[end] != '"') end += out[end] == '\\' ? 2 : 1;
  // A text cut off right after a backslash moves `end` one past the size; this brings it back.
  if (end > out.size()) end = out.size();
  out.replace(start, end - start, "********");
  return out;
}

// The masked copy is built even when debug logging is off, since arguments are evaluated before
// the call.
void log_generated_config(std::string_view document) { spdlog::debug("Generated config: {}", mask_password(document)); }

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

}  // namespace kestrune::vpn
