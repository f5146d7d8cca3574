/*
 * Turns control messages into single JSON lines and back, for both ends of the socket. The
 * encoders build a JSON value, dump it and add '\n'; the decoders parse a line under shared limits
 * and then check its keys, so a missing, extra or wrongly typed field refuses the message. A reply
 * does not say which kind of result it holds: decode_reply needs the request's verb and asks
 * result_kind which reader to use. The to_json overloads and the readers must name the same keys,
 * and a key changed on one side alone makes replies unreadable.
 */
#include "control/protocol/control_protocol.hpp"

#include <array>
#include <initializer_list>
#include <utility>

#include "json/strict_json.hpp"

namespace kestrune::control {
namespace {

using json = nlohmann::json;

// The size is written out, so it must grow with the list. A size larger than the list would leave
// a zeroed pair at the end, and lookup would then take the empty name as Verb::Status. A verb
// without a row here is encoded as "" and refused by decode_request as unknown.
constexpr std::array<std::pair<Verb, std::string_view>, 6> verbs{{
    {Verb::Status, "status"},
    {Verb::Connect, "connect"},
    {Verb::Disconnect, "disconnect"},
    {Verb::Servers, "servers"},
    {Verb::Show, "show"},
    {Verb::Quit, "quit"},
}};

constexpr std::array<std::pair<FailureCode, std::string_view>, 9> failure_codes{{
    {FailureCode::BadRequest, "bad_request"},
    {FailureCode::NotSignedIn, "not_signed_in"},
    {FailureCode::UnknownServer, "unknown_server"},
    {FailureCode::ServerLocked, "server_locked"},
    {FailureCode::NoServer, "no_server"},
    {FailureCode::ConnectFailed, "connect_failed"},
    {FailureCode::Failed, "failed"},
    {FailureCode::ListUnavailable, "list_unavailable"},
    {FailureCode::TimedOut, "timed_out"},
}};

constexpr std::array<std::pair<TunnelState, std::string_view>, 5> tunnel_states{{
    {TunnelState::Disconnected, "disconnected"},
    {TunnelState::Connecting, "connecting"},
    {TunnelState::Connected, "connected"},
    {TunnelState::Disconnecting, "disconnecting"},
    {TunnelState::Error, "error"},
}};

// Both decoders parse under these limits. The deepest message built here is a list of servers,
// four levels down: the reply, its result, the array and an entry.
constexpr strict_json::Limits line_limits{.max_bytes = max_line_bytes, .max_depth = 8};

template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view name) {
  for (const auto& [value, text] : table) {
    if (text == name) return value;
  }
  return std::nullopt;
}

template <typename E, std::size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [v, text] : table) {
    if (v == value) return text;
  }
  return "";
}

// True when `object` is an object with exactly these keys.
bool keys_are(const json& object, std::initializer_list<std::string_view> keys) {
  // Equal counts plus every key present rule out extra keys without a loop over the object. This
  // holds only while `keys` has no repeats: {"a", "a"} would accept an object with "a" and "b".
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (auto key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

// Writes an absent text as null rather than leaving its key out, as the readers insist on the full
// set of keys.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Readers of the reply's fields: each gives nothing for a value of the wrong kind.
struct Reader {
  const json& object;
  // Goes false on the first bad field and never back, so a caller may read all its fields and
  // check once at the end. Until that check the values may be placeholders: false, "", 0 or
  // nothing.
  bool ok = true;

  const json& at(std::string_view key) {
    // A shared null to return by reference for an absent key. `ok` is false by then, so an
    // optional reader may take the null for an absent value without hiding the error.
    static const json missing;
    auto it = object.find(key);
    if (it == object.end()) {
      ok = false;
      return missing;
    }
    return *it;
  }
  bool boolean(std::string_view key) {
    const auto& v = at(key);
    if (!v.is_boolean()) ok = false;
    return v.is_boolean() && v.get<bool>();
  }
  std::string text(std::string_view key) {
    const auto& v = at(key);
    if (!v.is_string()) ok = false;
    return v.is_string() ? v.get<std::string>() : std::string();
  }
  std::optional<std::string> optional_text(std::string_view key) {
    const auto& v = at(key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) ok = false;
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
  }
  template <typename Int>
  Int integer(std::string_view key) {
    auto value = strict_json::integer_of<Int>(at(key));
    if (!value) ok = false;
    return value.value_or(0);
  }
  template <typename Int>
  std::optional<Int> optional_integer(std::string_view key) {
    const auto& v = at(key);
    if (v.is_null()) return std::nullopt;
    auto value = strict_json::integer_of<Int>(v);
    if (!value) ok = false;
    return value;
  }
};

std::optional<Status> status_from(const json& j) {
  // Must come first: operator[] on a const JSON object has no defined result for a missing key,
  // and "proxy" and "traffic" are fetched that way below.
  if (!keys_are(j, {"signed_in", "user", "state", "server", "selected", "error", "mode", "proxy", "traffic"}))
    return std::nullopt;
  Reader r{j};
  Status s;
  s.signed_in = r.boolean("signed_in");
  s.user = r.optional_text("user");
  auto state = lookup(tunnel_states, r.text("state"));
  s.server = r.optional_text("server");
  s.selected = r.optional_text("selected");
  s.error = r.optional_text("error");
  auto mode = r.text("mode");
  const auto& proxy = j["proxy"];
  const auto& traffic = j["traffic"];
  // The nested objects have their keys checked before readers are made on them. Mode is limited to
  // two names here, so the choice below can take whatever is not "global" as "smart".
  if (!r.ok || !state || (mode != "smart" && mode != "global") || !keys_are(proxy, {"tun", "mixed", "mixed_port"}) ||
      !keys_are(traffic, {"upload", "download", "connections"}))
    return std::nullopt;
  s.state = *state;
  s.mode = mode == "global" ? RoutingMode::Global : RoutingMode::Smart;
  Reader p{proxy};
  s.proxy = {p.boolean("tun"), p.boolean("mixed"), p.integer<std::uint16_t>("mixed_port")};
  Reader t{traffic};
  s.traffic = {t.integer<std::int64_t>("upload"), t.integer<std::int64_t>("download"),
               t.integer<std::uint32_t>("connections")};
  if (!p.ok || !t.ok) return std::nullopt;
  return s;
}

std::optional<ServerEntry> server_from(const json& j) {
  if (!keys_are(j, {"name", "id", "city", "country", "latency_ms", "timed_out", "tier", "locked", "selected"}))
    return std::nullopt;
  Reader r{j};
  ServerEntry e;
  e.name = r.text("name");
  e.id = r.optional_integer<std::int64_t>("id");
  e.city = r.optional_text("city");
  e.country = r.optional_text("country");
  e.latency_ms = r.optional_integer<std::uint64_t>("latency_ms");
  e.timed_out = r.boolean("timed_out");
  e.tier = r.integer<std::uint64_t>("tier");
  e.locked = r.boolean("locked");
  e.selected = r.boolean("selected");
  if (!r.ok) return std::nullopt;
  return e;
}

std::optional<ServerList> server_list_from(const json& j) {
  if (!keys_are(j, {"servers"}) || !j["servers"].is_array()) return std::nullopt;
  ServerList list;
  // One bad entry refuses the whole list; an empty array is a valid empty list.
  for (const auto& entry : j["servers"]) {
    auto server = server_from(entry);
    if (!server) return std::nullopt;
    list.servers.push_back(std::move(*server));
  }
  return list;
}

std::optional<Shown> shown_from(const json& j) {
  if (!keys_are(j, {"url"})) return std::nullopt;
  Reader r{j};
  Shown shown{r.optional_text("url")};
  if (!r.ok) return std::nullopt;
  return shown;
}

std::optional<Failure> failure_from(const json& j) {
  if (!keys_are(j, {"code", "message", "candidates", "plan"}) || !j["candidates"].is_array()) return std::nullopt;
  Reader r{j};
  // Failed only fills the field for now: the check after the loop refuses an unknown code, so it
  // never reaches the caller as Failed.
  auto code = failure_code_from_name(r.text("code"));
  Failure failure{code.value_or(FailureCode::Failed), r.text("message"), {}, r.optional_integer<std::uint64_t>("plan")};
  for (const auto& name : j["candidates"]) {
    if (!name.is_string()) return std::nullopt;
    failure.candidates.push_back(name.get<std::string>());
  }
  if (!r.ok || !code) return std::nullopt;
  return failure;
}

}  // namespace

std::string_view verb_name(Verb verb) { return name_of(verbs, verb); }
std::optional<Verb> verb_from_name(std::string_view name) { return lookup(verbs, name); }
std::string_view failure_code_name(FailureCode code) { return name_of(failure_codes, code); }
std::optional<FailureCode> failure_code_from_name(std::string_view name) { return lookup(failure_codes, name); }
std::string_view tunnel_state_name(TunnelState state) { return name_of(tunnel_states, state); }

std::string_view describe(RequestError error) {
  switch (error) {
    case RequestError::Malformed:
      return "not a request";
    case RequestError::UnsupportedVersion:
      return "unsupported protocol version";
    case RequestError::UnknownCommand:
      return "unknown command";
    case RequestError::InvalidArguments:
      return "invalid arguments";
  }
  return "not a request";
}

// The checks run from general to specific and the first failure names the error:
// {"v":2,"cmd":"fly"} is UnsupportedVersion, not UnknownCommand. The line must come without its
// '\n', or the bare "activate" would not match.
std::expected<Request, RequestError> decode_request(std::string_view line) {
  if (line == "activate") return Request{Verb::Show, std::nullopt, false};
  auto parsed = strict_json::parse(line, line_limits);
  if (!parsed || !parsed->is_object()) return std::unexpected(RequestError::Malformed);
  const auto& j = *parsed;
  auto version = j.find("v");
  auto command = j.find("cmd");
  if (version == j.end() || command == j.end() || !command->is_string())
    return std::unexpected(RequestError::Malformed);
  // An empty result compares unequal to the version, so a "v" that is no integer is reported as
  // unsupported too.
  if (strict_json::integer_of<int>(*version) != protocol_version)
    return std::unexpected(RequestError::UnsupportedVersion);
  auto verb = verb_from_name(command->get_ref<const std::string&>());
  if (!verb) return std::unexpected(RequestError::UnknownCommand);
  Request request{*verb, std::nullopt, false};
  auto server = j.find("server");
  // Counts the recognised keys, starting with "v" and "cmd". A connect with "server" makes it 3;
  // one unknown key more makes j.size() 4, and the request is refused below.
  std::size_t known = 2;
  if (server != j.end()) {
    ++known;
    if (*verb != Verb::Connect || !server->is_string()) return std::unexpected(RequestError::InvalidArguments);
    const auto& name = server->get_ref<const std::string&>();
    if (name.empty() || name.size() > max_server_argument_bytes) return std::unexpected(RequestError::InvalidArguments);
    request.server = name;
  }
  auto known_only = j.find("known_only");
  if (known_only != j.end()) {
    ++known;
    if (*verb != Verb::Servers || !known_only->is_boolean()) return std::unexpected(RequestError::InvalidArguments);
    request.known_only = known_only->get<bool>();
  }
  if (j.size() != known) return std::unexpected(RequestError::InvalidArguments);
  return request;
}

// Leaves out arguments at their defaults, which decode_request fills in again. The caller must set
// `server` only for Connect and `known_only` only for Servers, or the other side refuses the line.
std::string encode_request(const Request& request) {
  json j{{"v", protocol_version}, {"cmd", verb_name(request.verb)}};
  if (request.server) j["server"] = *request.server;
  if (request.known_only) j["known_only"] = true;
  // Indent -1 keeps the dump on one line and line breaks inside strings are escaped, so the only
  // raw '\n' is the one added. The replace handler writes U+FFFD for invalid UTF-8, where the
  // default would throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Both ends rely on this: a success reply must carry this kind for its verb, or decode_reply gives
// WrongResult. Connect and Disconnect are answered with a status.
ResultKind result_kind(Verb verb) {
  switch (verb) {
    case Verb::Servers:
      return ResultKind::ServerList;
    case Verb::Show:
      return ResultKind::Shown;
    case Verb::Quit:
      return ResultKind::Ended;
    case Verb::Status:
    case Verb::Connect:
    case Verb::Disconnect:
      return ResultKind::Status;
  }
  return ResultKind::Status;
}

nlohmann::json to_json(const Status& s) {
  return {
      {"signed_in", s.signed_in},
      {"user", optional_text(s.user)},
      {"state", tunnel_state_name(s.state)},
      {"server", optional_text(s.server)},
      {"selected", optional_text(s.selected)},
      {"error", optional_text(s.error)},
      {"mode", s.mode == RoutingMode::Global ? "global" : "smart"},
      {"proxy", {{"tun", s.proxy.tun}, {"mixed", s.proxy.mixed}, {"mixed_port", s.proxy.mixed_port}}},
      {"traffic",
       {{"upload", s.traffic.upload}, {"download", s.traffic.download}, {"connections", s.traffic.connections}}},
  };
}

nlohmann::json to_json(const ServerList& list) {
  // Starts as an array because an untouched JSON value is null: an empty list has to be written as
  // [] for server_list_from to accept it.
  json servers = json::array();
  for (const auto& e : list.servers) {
    servers.push_back({
        {"name", e.name},
        {"id", e.id ? json(*e.id) : json(nullptr)},
        {"city", optional_text(e.city)},
        {"country", optional_text(e.country)},
        {"latency_ms", e.latency_ms ? json(*e.latency_ms) : json(nullptr)},
        {"timed_out", e.timed_out},
        {"tier", e.tier},
        {"locked", e.locked},
        {"selected", e.selected},
    });
  }
  return {{"servers", std::move(servers)}};
}

nlohmann::json to_json(const Shown& shown) { return {{"url", optional_text(shown.url)}}; }

nlohmann::json to_json(const Failure& failure) {
  return {{"code", failure_code_name(failure.code)},
          {"message", failure.message},
          {"candidates", failure.candidates},
          {"plan", failure.plan ? json(*failure.plan) : json(nullptr)}};
}

std::string encode_reply(const Reply& reply) {
  // A failure goes under "error", the rest under "result". The branch is chosen at compile time
  // since Ended has no to_json; a new result type without one fails to build.
  json j = std::visit(
      [](const auto& r) -> json {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Failure>) {
          return {{"ok", false}, {"error", to_json(r)}};
        } else if constexpr (std::is_same_v<R, Ended>) {
          return {{"ok", true}, {"result", json::object()}};
        } else {
          return {{"ok", true}, {"result", to_json(r)}};
        }
      },
      reply);
  // Texts from outside (server names, the core's messages) may hold broken UTF-8.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Malformed means the envelope or the failure inside it could not be read; WrongResult means a
// success reply whose result does not fit `verb`. A failure is accepted for every verb.
std::expected<Reply, ReplyError> decode_reply(std::string_view line, Verb verb) {
  auto parsed = strict_json::parse(line, line_limits);
  if (!parsed || !parsed->is_object()) return std::unexpected(ReplyError::Malformed);
  const auto& j = *parsed;
  auto ok = j.find("ok");
  if (ok == j.end() || !ok->is_boolean()) return std::unexpected(ReplyError::Malformed);
  if (!ok->get<bool>()) {
    if (!keys_are(j, {"ok", "error"})) return std::unexpected(ReplyError::Malformed);
    auto failure = failure_from(j["error"]);
    if (!failure) return std::unexpected(ReplyError::Malformed);
    return *failure;
  }
  if (!keys_are(j, {"ok", "result"})) return std::unexpected(ReplyError::Malformed);
  const auto& result = j["result"];
  // Optional because a plain Reply would start as a default Status, which could not be told from a
  // reader that gave nothing.
  std::optional<Reply> reply;
  switch (result_kind(verb)) {
    case ResultKind::Status:
      if (auto s = status_from(result)) reply = std::move(*s);
      break;
    case ResultKind::ServerList:
      if (auto l = server_list_from(result)) reply = std::move(*l);
      break;
    case ResultKind::Shown:
      if (auto s = shown_from(result)) reply = std::move(*s);
      break;
    case ResultKind::Ended:
      if (result.is_object() && result.empty()) reply = Ended{};
      break;
  }
  if (!reply) return std::unexpected(ReplyError::WrongResult);
  return std::move(*reply);
}

}  // namespace kestrune::control
