/*
 * Checks a JSON configuration and picks out the few values the core acts on. The text is parsed
 * without exceptions, then walked in order: inbounds, outbounds in two passes, route rules and the
 * cache file path. The helpers throw at the first problem with its location in the text, and
 * check_config turns that, or an exception from the JSON library, into an error string. No state
 * is kept between calls.
 */
#include "config_check.hpp"

#include <set>

#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>

namespace devcore {
namespace {

using Json = nlohmann::json;

// Carries a finished message from any depth of the checks up to check_config, which adds the
// common prefix.
struct Fault {
  std::string text;
};

// Returns a reference into `object`, so the result is valid only while the document lives. An
// absent key and a wrong type give different texts, for example "inbounds[0].listen_port:
// missing".
const Json& member(const Json& object, const std::string& key, Json::value_t type, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) throw Fault{where + "." + key + ": missing"};
  // JSON integers may be stored as signed or unsigned. A non-negative one stored as signed also
  // passes as unsigned, while -1 and 80.0 do not.
  const bool ok = it->type() == type ||
                  (type == Json::value_t::number_unsigned && it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (!ok) throw Fault{where + "." + key + ": wrong type"};
  return *it;
}

std::string text(const Json& object, const std::string& key, const std::string& where) {
  return member(object, key, Json::value_t::string, where).get<std::string>();
}

// The value is read as 64 bits before the range test, so 65616 is refused instead of being cut
// down to 80.
std::uint16_t port(const Json& object, const std::string& key, const std::string& where) {
  auto value = member(object, key, Json::value_t::number_unsigned, where).get<std::uint64_t>();
  if (value == 0 || value > 65535) throw Fault{where + "." + key + ": not a port"};
  return static_cast<std::uint16_t>(value);
}

// Stops at the first entry that is not a string or not a known tag; an empty list passes. Single
// references are wrapped in a one-element array to use the same test.
void check_references(const Json& list, const std::set<std::string>& tags, const std::string& where) {
  for (const auto& tag : list) {
    if (!tag.is_string() || !tags.contains(tag.get<std::string>())) throw Fault{where + ": unknown outbound"};
  }
}

CheckedConfig check(const Json& doc) {
  if (!doc.is_object()) throw Fault{"config: not an object"};
  // Also a precondition for the end of this function: operator[] on a const document needs "route"
  // and "experimental" to exist.
  for (const char* section : {"log", "dns", "route", "experimental"})
    member(doc, section, Json::value_t::object, "config");
  CheckedConfig config;

  const auto& inbounds = member(doc, "inbounds", Json::value_t::array, "config");
  for (std::size_t i = 0; i < inbounds.size(); ++i) {
    const std::string where = "inbounds[" + std::to_string(i) + "]";
    const auto& inbound = inbounds[i];
    if (!inbound.is_object()) throw Fault{where + ": not an object"};
    const auto type = text(inbound, "type", where);
    text(inbound, "tag", where);
    if (type == "tun") {
      if (config.tun) throw Fault{where + ": second tun inbound"};
      const auto& addresses = member(inbound, "address", Json::value_t::array, where);
      if (addresses.empty() || !addresses[0].is_string()) throw Fault{where + ".address: no address"};
      config.tun = true;
      // Only the first entry is kept, as unparsed text.
      config.tun_address = addresses[0].get<std::string>();
    } else if (type == "mixed") {
      if (config.mixed) throw Fault{where + ": second mixed inbound"};
      auto listen = text(inbound, "listen", where);
      std::error_code ec;
      // Accepts address literals only and looks nothing up, so a name such as "localhost" is
      // refused.
      asio::ip::make_address(listen, ec);
      if (ec) throw Fault{where + ".listen: not an IP address"};
      config.mixed = CheckedConfig::Mixed{listen, port(inbound, "listen_port", where)};
    } else {
      throw Fault{where + ".type: unsupported inbound type \"" + type + "\""};
    }
  }

  const auto& outbounds = member(doc, "outbounds", Json::value_t::array, "config");
  if (outbounds.empty()) throw Fault{"outbounds: empty"};
  std::set<std::string> tags;
  // The first pass collects the tags, so that in the second a group may refer to an outbound
  // listed after it.
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    const std::string where = "outbounds[" + std::to_string(i) + "]";
    if (!outbounds[i].is_object()) throw Fault{where + ": not an object"};
    if (!tags.insert(text(outbounds[i], "tag", where)).second) throw Fault{where + ".tag: duplicate"};
  }
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    const std::string where = "outbounds[" + std::to_string(i) + "]";
    const auto& outbound = outbounds[i];
    const auto type = text(outbound, "type", where);
    if (type == "selector" || type == "urltest") {
      check_references(member(outbound, "outbounds", Json::value_t::array, where), tags, where + ".outbounds");
      if (type == "selector")
        check_references(Json::array({text(outbound, "default", where)}), tags, where + ".default");
      if (type == "urltest") text(outbound, "url", where);
    } else if (type == "shadowsocks") {
      text(outbound, "server", where);
      port(outbound, "server_port", where);
      text(outbound, "method", where);
      if (text(outbound, "password", where).find(':') == std::string::npos) {
        throw Fault{where + ".password: expected key:psk"};
      }
    } else if (type != "direct") {
      throw Fault{where + ".type: unsupported outbound type \"" + type + "\""};
    }
  }

  const auto& route = doc["route"];
  for (const auto& rule : member(route, "rules", Json::value_t::array, "route")) {
    if (!rule.is_object()) throw Fault{"route.rules: not an object"};
    // A rule without an outbound passes; one that has it must name a known tag.
    if (auto out = rule.find("outbound"); out != rule.end()) check_references(Json::array({*out}), tags, "route.rules");
  }
  member(member(doc["experimental"], "cache_file", Json::value_t::object, "experimental"), "path",
         Json::value_t::string, "experimental.cache_file");
  return config;
}

}  // namespace

std::expected<CheckedConfig, std::string> check_config(std::string_view text) {
  // With exceptions switched off, bad syntax yields a discarded value, which has to be tested
  // before use.
  auto doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("decode config: not valid JSON"));
  try {
    return check(doc);
  } catch (const Fault& fault) {
    return std::unexpected("decode config: " + fault.text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("decode config: ") + e.what());
  }
}

}  // namespace devcore
